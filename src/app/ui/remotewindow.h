// The remote-control window: a 38-pixel control strip (monitor segments,
// quality and zoom choices, sound, system keys, files and image buttons, the
// status line) over the picture view. The strip never takes focus: after
// each click typing goes on to the other computer.
//
// It reports its place on every move, resize and full-screen change, and
// its settled size 0.3 s after the last resize. While it is active and
// system keys are on it grabs the keyboard, so that Alt+Tab and the like
// arrive as ordinary keys and go across; a grab the X server refuses
// (another client holds one) or a platform other than X11 is reported as
// refused. Losing activation releases everything held; closing releases
// everything and ends the session. Qt thread only.
#pragma once

#include <QRect>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "app/remote/windowapi.h"

class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QPushButton;
class QToolButton;

namespace view {
class VideoLayer;
}

namespace ui {

class InputCapture;
class PictureView;
class Surface;

// The status line: one line of plain text, cut at its end with an ellipsis
// when it does not fit; the first part of the strip to shrink.
class StatusText final : public QWidget {
  public:
    explicit StatusText(QWidget* parent);
    void setText(const QString& text, bool warn);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    friend class RemoteWindowForTests;  // the tests' peer

    QString text_;
    bool warn_ = false;
};

class RemoteWindow final : public QWidget {
  public:
    static constexpr int kWidth = 1280, kHeight = 720;
    static constexpr int kMinWidth = 860, kMinHeight = 238;
    static constexpr int kStrip = 38;
    static constexpr int kSettleMs = 300;

    RemoteWindow(app::RemoteCallbacks& cb, Surface& surface, view::VideoLayer& video,
                 InputCapture& input, const app::RemoteOpenArgs& a, bool sysKeys);
    ~RemoteWindow() override;

    PictureView* view() const { return view_; }

    void setStatus(const QString& text, bool warn);
    void setMonitors(const QStringList& labels, int selected);
    void setZoomIndex(int index);
    void setSysKeys(const QString& title, bool on);
    void setSound(const QString& title);
    // Closing the window also ends the application loop. The window is then
    // the application's only one: a Quit button at the end of the strip
    // ends it. No key does: every key goes across to the other computer.
    void setQuitWithWindow(bool on);
    // Ends the session as at application end, without closing the window.
    void shutdown();
    // Whether the close handling ran.
    bool closed() const { return closed_; }

  protected:
    void changeEvent(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    friend class RemoteWindowForTests;  // the tests' peer

    void buildStrip(const app::RemoteOpenArgs& a);
    void placeAt(const app::RemoteOpenArgs& a);
    void backToPicture();
    void reportPlace();
    void settleNow();
    void settleSoon();
    void grabKeys();
    void ungrabKeys();
    void releaseEverything();

    app::RemoteCallbacks& cb_;
    InputCapture& input_;
    PictureView* view_ = nullptr;
    QWidget* strip_ = nullptr;
    QHBoxLayout* monRow_ = nullptr;
    QButtonGroup* monGroup_ = nullptr;
    std::vector<QToolButton*> monButtons_;
    QComboBox* quality_ = nullptr;
    QComboBox* zoom_ = nullptr;
    QPushButton* sound_ = nullptr;
    QPushButton* sysKeysBtn_ = nullptr;
    QPushButton* files_ = nullptr;
    QPushButton* image_ = nullptr;
    StatusText* status_ = nullptr;
    QTimer settle_;
    bool sysKeys_ = true;
    bool grabbed_ = false;  // the keyboard is grabbed now
    bool closed_ = false;
    bool quitWithWindow_ = false;
    QString quitTitle_;
    QHBoxLayout* stripRow_ = nullptr;
    QPushButton* quit_ = nullptr;
};

}  // namespace ui
