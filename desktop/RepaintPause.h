// Holds a widget's repainting off for the lifetime of the object and puts
// it back as it was, also when an exception leaves the scope.
#pragma once

#include <QWidget>

namespace tly::desktop {

class RepaintPause {
  public:
    explicit RepaintPause(QWidget* widget)
        : widget_(widget), was_(widget != nullptr && widget->updatesEnabled()) {
        if (widget_ != nullptr) {
            widget_->setUpdatesEnabled(false);
        }
    }
    ~RepaintPause() {
        if (widget_ != nullptr) {
            widget_->setUpdatesEnabled(was_);
        }
    }
    RepaintPause(const RepaintPause&) = delete;
    RepaintPause& operator=(const RepaintPause&) = delete;

  private:
    QWidget* widget_;
    bool was_;
};

}  // namespace tly::desktop
