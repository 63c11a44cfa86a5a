// For the Qt toolkit's tests: answering the message boxes and file dialogs that the code
// under test opens, as a person would.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <type_traits>

namespace crateroo::tk::testing {

// Runs the answer on the next modal widget of that kind that comes up. Returns the timer
// that waits, which the caller may delete to stop waiting.
template <typename Modal = QWidget>
QTimer* answer_next(std::type_identity_t<std::function<void(Modal*)>> answer) {
  auto* poll = new QTimer(qApp);
  poll->setInterval(1);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
    auto* modal = qobject_cast<Modal*>(QApplication::activeModalWidget());
    if (modal == nullptr || !modal->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    answer(modal);
  });
  poll->start();
  return poll;
}

// Waits until the widget's window is on screen: the toolkit shows a window once control
// is back in the event loop.
inline bool wait_until_shown(QWidget* w) {
  return QTest::qWaitFor([w] { return w->isVisible(); }) && QTest::qWaitForWindowExposed(w);
}

// The button whose label, without its shortcut mark, is text.
inline QAbstractButton* button_with_text(QWidget* box, const QString& text) {
  for (auto* b : box->findChildren<QAbstractButton*>()) {
    if (b->text().remove('&') == text) return b;
  }
  return nullptr;
}

// Chooses the name in the file dialog and presses its accept button.
inline void choose_file(QWidget* modal, const QString& name) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  ASSERT_NE(dialog, nullptr);
  dialog->selectFile(name);
  auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
  ASSERT_NE(buttons, nullptr);
  QPushButton* accept = buttons->button(QDialogButtonBox::Save)
                            ? buttons->button(QDialogButtonBox::Save)
                            : buttons->button(QDialogButtonBox::Open);
  ASSERT_NE(accept, nullptr);
  QTest::mouseClick(accept, Qt::LeftButton);
}

}  // namespace crateroo::tk::testing
