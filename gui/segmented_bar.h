// SPDX-License-Identifier: MIT
// A progress bar drawn in segments with gaps between them, as the system's classic bar, whatever the style.
#pragma once

#include <QProgressBar>

namespace gui {

class SegmentedBar : public QProgressBar {
    Q_OBJECT
public:
    explicit SegmentedBar(QWidget* parent = nullptr);

    // A segment's width and the gap after it, in pixels, for a bar of the current height.
    int segmentWidth() const;
    static constexpr int kGap = 2;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace gui
