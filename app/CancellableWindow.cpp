/*
 * Routes Qt's show, hide and close events to the hooks that subclasses implement.
 */
#include "app/CancellableWindow.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QShowEvent>

void TCancellableWindow::CountCancelPress() {
  // hide() leaves the count as it is: without ResetCancelCount, a fifth press hides a reshown
  // window at once.
  if (++cancelCount_ >= 4) hide();
}

void TCancellableWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TCancellableWindow::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!event->spontaneous()) FormHide();
}

void TCancellableWindow::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery())
    event->accept();
  else
    event->ignore();
}

void TCancellableWindow::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // setEnabled(true) raises another EnabledChange, which stops at the isEnabled() test.
  if (event->type() == QEvent::EnabledChange && !isEnabled() && !testAttribute(Qt::WA_ForceDisabled))
    setEnabled(true);
}
