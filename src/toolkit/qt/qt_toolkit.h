// The real toolkit: the shared core's objects shown as Qt 6 widgets (picture controls
// painted by their window), its drawing done on the windows, its timers as QTimers, its sounds
// through Qt Multimedia, and the message boxes and file dialogs of Qt.
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/qt/qt_sound.h"
#include "toolkit/qt/qt_widgets.h"
#include "toolkit/toolkit_core.h"

class QApplication;
class QDialog;
class QEventLoop;
class QFileDialog;
class QStaticText;
class QTimer;

namespace crateroo::tk::qt {

class QtToolkit : public ToolkitCore, private WidgetHost {
 public:
  // Makes the QApplication when the process has none yet.
  QtToolkit();
  ~QtToolkit() override;

  // Opens the main window normally (its Activate handlers run), handles events until
  // the main window is destroyed, then releases what the toolkit holds.
  void WinMain(id main_window, int mode) override;
  std::string askOpenFileName(id owner, std::string_view initial,
                              const std::vector<file_filter>& filters) override;
  std::string askSaveFileName(id owner, std::string_view proposed,
                              const std::vector<file_filter>& filters) override;
  int show_message_box(std::string_view text, std::string_view title, int style) override;

  // Pauses block the thread without handling events; tests replace the wait.
  using pause_hook = std::function<void(int milliseconds)>;
  void set_pause_hook(pause_hook hook) { pause_hook_ = std::move(hook); }

  // The Qt widget (or menu, or menu action) that shows an object; nullptr when gone, and
  // for picture controls, which their window paints (see picture_control).
  QObject* qt_object(id object) const;
  QWidget* widget(id object) const { return qobject_cast<QWidget*>(qt_object(object)); }
  // The client area of a window, which paints its picture controls and what is drawn.
  ClientArea* client_area(id window) const;
  // A live picture control, and the client area that paints it; nullptr for other ids.
  const PictureControl* picture_control(id control) const;
  ClientArea* picture_area(id control) const;

 protected:
  void on_created(const object_record& r) override;
  void on_destroyed(const object_record& r) override;
  void on_window_opened(const object_record& r, bool modal) override;
  void on_visibility_changed(const object_record& r) override;
  void on_modal_ended(const object_record& r) override;
  void on_close_refused(const object_record& r) override;
  void on_caption_changed(const object_record& r) override;
  void on_check_changed(const object_record& r) override;
  void on_list_changed(const object_record& r) override;
  void on_picture_assigned(const object_record& r) override;
  void on_icon_assigned(const object_record& r) override;
  void on_draw_text(const object_record& window, int x, int y, std::string_view text) override;
  void on_erase(const object_record& window, int left, int top, int right, int bottom) override;
  void on_line(const object_record& window, int x1, int y1, int x2, int y2) override;
  void on_rectangle(const object_record& window, bool filled, int x1, int y1, int x2,
                    int y2) override;
  void on_blit(const object_record& destination, int dx, int dy, id source, int sx, int sy,
               int width, int height, int rop) override;
  void on_sound_started(std::string_view file, const std::string& native) override;
  void on_sound_stopped() override;
  void on_timer_started(id window, int timer, int milliseconds) override;
  void on_timer_stopped(id window, int timer) override;
  void on_pause(int milliseconds) override;
  void on_shell_open(std::string_view verb, const std::string& native_file) override;
  warning_choice on_warning(const std::string& message) override;
  int load_icon(const std::string& native_file, int index) override;
  bool on_picture_loaded(int handle, const bitmap& picture) override;

 private:
  // WidgetHost
  void user_event(id object, event ev, const params& p) override;
  void user_closes(id window) override;
  void user_chooses(id list, int row) override;
  void window_shown(id window) override;

  WindowWidget* window_widget(id window) const;
  // Puts the window on screen once control is back in the event loop; an opened window
  // is also placed, raised and activated.
  void show_later(id window, bool opened);
  void show_pending();
  // Where a control of this parent goes: the client area of the parent's window.
  QWidget* control_parent(id parent) const;
  // The owner of a message box or dialog: the active window of the program.
  QWidget* active_owner() const;
  const QImage& picture(int handle);
  // Runs a message box or file dialog modal; returns what exec returns.
  int exec_box(QDialog& box);
  std::string run_file_dialog(QFileDialog& dialog, std::string_view name,
                              const std::vector<file_filter>& filters);
  // Deletes the widget of a destroyed object once no event of it can be running.
  void retire(QObject* shown);
  void release_all();

  std::unique_ptr<QApplication> own_app_;
  QObject posts_;  // the context of calls posted to the event loop
  struct pending_show {
    id window;
    bool opened;
  };
  std::vector<pending_show> shows_;  // in the order asked
  bool shows_posted_ = false;
  std::map<id, QPointer<QObject>> objects_shown_;
  std::vector<ClientArea*> picture_areas_;  // by id: the client area painting a picture control
  std::map<std::pair<id, int>, std::unique_ptr<QTimer>> qt_timers_;
  std::map<int, QImage> pictures_;  // bitmap handle -> an image over the core's pixels
  std::unique_ptr<SoundPlayer> sound_;
  pause_hook pause_hook_;
  QEventLoop* loop_ = nullptr;
  int boxes_open_ = 0;
  std::vector<QPointer<QObject>> retired_;  // destroyed while a box was open
  QFont font_;
  QIcon default_icon_;
  // A text drawn on a window, laid out: its box from (0, 0), and its glyphs when they
  // can be kept.
  struct laid_out_text {
    QString shown;
    QRect box;
    std::shared_ptr<QStaticText> fixed;
  };
  const laid_out_text& lay_out(std::string_view text, const QFont& font);
  std::map<std::string, laid_out_text> texts_laid_out_;
};

}  // namespace crateroo::tk::qt
