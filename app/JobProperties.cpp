// The job properties report ("More ..." of the job header dialog): the selected
// local job's columns and its documents' times and properties, written to
// properties.txt in the data folder and opened (app/core/CustomReport.h).
#include <QApplication>
#include <QCursor>
#include <QPlainTextEdit>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/Companions.h"
#include "app/MainForm.h"
#include "app/Report.h"
#include "app/core/CustomReport.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/launch.h"
#include "platform/text.h"

void TfrmMainForm::popupStatisticsClick() {
  const std::vector<int> selected = ListView1.SelectedRows();
  if (selected.empty()) return;
  // A copy: the windows get their turn while the word processor works.
  const jobs::JobRow row = ListView1.Row(selected.front());
  reports::PropertiesRequest rq;
  rq.dataFolder = DataFolder;
  rq.titleText = TitleText;
  rq.miscField1 = MiscField1;
  rq.miscField2 = MiscField2;
  rq.hostRule = frmComFunc && jobs::HostRule(frmComFunc->Host);
  rq.docExts = DocExts;
  // While the word processor works the busy window shows and the main window
  // (with the header dialog) is disabled; both keep painting.
  const reports::ReportHost host = MainWindowReportHost(*this);
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  std::optional<std::string> text = reports::JobPropertiesText(row, rq, host);
  QApplication::restoreOverrideCursor();
  if (!text) {
    platform::dialogs().MessageBox("'" + row.Text(jobs::kColDateModified) + "' is not a valid date and time",
                                   TitleText, platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  const std::string path = DataFolder + "properties.txt";
  if (platform::WriteWholeFile(path, *text)) {
    platform::dialogs().MessageBox("Cannot create file " + platform::PathText(path), TitleText,
                                   platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  OpenOrReport(path);
}
