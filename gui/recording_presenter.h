// SPDX-License-Identifier: MIT
// A presenter for tests: records each box instead of showing it, optionally running a callback "while shown".
#pragma once

#include "gui/message_box.h"

#include <functional>
#include <vector>

namespace gui {

struct ShownBox {
    BoxIcon icon;
    QString title;
    QString text;
    BoxOptions options;
};

class RecordingPresenter : public MessagePresenter {
public:
    RecordingPresenter() { setPresenter(this); }
    ~RecordingPresenter() override { setPresenter(nullptr); }
    void show(BoxIcon icon, const QString& title, const QString& text, const BoxOptions& options) override
    {
        boxes.push_back({icon, title, text, options});
        if (onShow)
            onShow(boxes.back());
    }
    std::vector<ShownBox> boxes;
    std::function<void(const ShownBox&)> onShow;
};

}  // namespace gui
