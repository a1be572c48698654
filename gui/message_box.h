// SPDX-License-Identifier: MIT
// Message boxes: every box of the program goes through one presenter, which tests replace.
#pragma once

#include "core/util/reporter.h"

#include <QFont>
#include <QString>

class QWidget;

namespace gui {

enum class BoxIcon { Stop, Information };

struct BoxOptions {
    QWidget* owner = nullptr;   // nullptr: no owner window
    bool systemModal = false;   // blocks every window of the program
    bool topmost = false;       // stays above other windows
    QString iconResource;       // a resource name for the box's own icon, empty for the standard one
    bool keepLines = false;     // every line shown whole, blanks kept, in a fixed-pitch font: for texts laid
                                // out in columns of characters
};

// The system's fixed-pitch face at the size of `like`: what texts laid out in characters are shown in.
QFont fixedPitchFont(const QFont& like);

// Shows a box and returns when the user has closed it.
class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    virtual void show(BoxIcon icon, const QString& title, const QString& text, const BoxOptions& options) = 0;
};

// The presenter in force: the one set last, or the one showing real boxes.
MessagePresenter& presenter();
// Replaces the presenter (tests); nullptr restores the real one. The caller keeps ownership.
void setPresenter(MessagePresenter* replacement);

inline const QString kDefaultStopTitle = QStringLiteral("Stop");
inline const QString kDefaultInfoTitle = QStringLiteral("Information");

// A stop box (stop icon, OK); an empty title gives the default "Stop".
void stopBox(const QString& text, const QString& title = {}, const BoxOptions& options = {});
// An information box (information icon, OK); an empty title gives the default "Information".
void infoBox(const QString& text, const QString& title = {}, const BoxOptions& options = {});

// core::Reporter over the presenter, for core code that tells the user; owner is the window to attach to.
class BoxReporter : public core::Reporter {
public:
    explicit BoxReporter(QWidget* owner = nullptr) : m_owner(owner) {}
    void stop(std::string_view title, std::string_view text) override;
    void info(std::string_view title, std::string_view text) override;

private:
    QWidget* m_owner;
};

// UTF-8 to QString, the one crossing point for core texts in the GUI layer.
QString fromUtf8(std::string_view text);
std::string toUtf8(const QString& text);

}  // namespace gui
