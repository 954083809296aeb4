// Real documents on LibreOffice Writer. One "Word.Basic" instance serves the
// whole program; each signature starts its own "Word.Application" as the
// program does.
#include "platform/word/libreoffice.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::word {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Capture(const std::string& command) {
  std::string out;
  FILE* f = ::popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

// A .docx written part by part (no word processor involved), so the test knows
// exactly what the file holds: paragraphs, an optional bookmark "signature" at
// the end of one paragraph, and a creation date.
void MakeDocx(const fs::path& target, const std::vector<std::string>& paragraphs,
              int bookmarkAfter, const std::string& created) {
  fs::path parts = target.string() + ".parts";
  fs::create_directories(parts / "_rels");
  fs::create_directories(parts / "word");
  fs::create_directories(parts / "docProps");
  std::ofstream(parts / "[Content_Types].xml")
      << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>
</Types>)";
  std::ofstream(parts / "_rels" / ".rels")
      << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>
</Relationships>)";
  std::ofstream(parts / "docProps" / "core.xml")
      << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<dc:title>Visit note</dc:title>
<dcterms:created xsi:type="dcterms:W3CDTF">)"
      << created << R"(</dcterms:created>
</cp:coreProperties>)";
  std::ostringstream body;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    body << "<w:p><w:r><w:t xml:space=\"preserve\">" << paragraphs[i] << "</w:t></w:r>";
    if (static_cast<int>(i) == bookmarkAfter)
      body << R"(<w:bookmarkStart w:id="0" w:name="signature"/><w:bookmarkEnd w:id="0"/>)";
    body << "</w:p>";
  }
  std::ofstream(parts / "word" / "document.xml")
      << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
      << body.str() << "</w:body></w:document>";
  std::string cmd = "cd '" + parts.string() + "' && /usr/bin/python3 -c \"import zipfile,os,sys\n"
                    "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                    "[z.write(os.path.join(d,f),os.path.relpath(os.path.join(d,f),'.')) "
                    "for d,_,fs in os.walk('.') for f in fs]\nz.close()\" '" +
                    target.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  fs::remove_all(parts);
}

std::string ZipPart(const fs::path& zip, const std::string& part) {
  return Capture("/usr/bin/python3 -c \"import zipfile,sys;"
                 "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())\" '" +
                 zip.string() + "' '" + part + "'");
}

// Processes whose command line mentions `needle` (a soffice profile folder).
int ProcessesMentioning(const std::string& needle) {
  int count = 0;
  for (auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = Slurp(entry.path() / "cmdline");
    if (cmdline.find(needle) != std::string::npos) ++count;
  }
  return count;
}

class LibreOfficeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("lo_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "print");
    ::setenv("TM_WORD_PRINT_DIR", (dir_ / "print").c_str(), 1);
    provider_ = std::make_shared<LibreOfficeWord>();
    SetProvider(provider_);
  }
  static void TearDownTestSuite() {
    basic_.reset();
    SetProvider(nullptr);
    fs::remove_all(dir_);
  }
  // The shared macro object, created on first use as the program does.
  static Object& Basic() {
    if (!basic_) basic_ = Create("Word.Basic");
    return *basic_;
  }
  static inline fs::path dir_;
  static inline std::shared_ptr<LibreOfficeWord> provider_;
  static inline ObjectRef basic_;
};

TEST_F(LibreOfficeTest, StatisticsAndCreationDateReadBack) {
  fs::path doc = dir_ / "stats.docx";
  MakeDocx(doc, {"Alpha beta gamma delta.", "Epsilon zeta.", "Eta theta iota kappa lambda."}, -1,
           "2021-05-06T07:08:09Z");
  Object& wb = Basic();
  wb.Invoke("FileOpen", {doc.string()});
  wb.Invoke("DocumentStatistics");
  ObjectRef info = wb.Invoke("CurValues").AsObject()->Get("FileSummaryInfo").AsObject();
  EXPECT_EQ(info->Get("NumPages").AsInteger(), 1);
  EXPECT_EQ(info->Get("NumParas").AsInteger(), 3);
  EXPECT_EQ(info->Get("NumLines").AsInteger(), 3);
  EXPECT_EQ(info->Get("NumWords").AsInteger(), 11);
  // Characters without blanks: 20 + 12 + 24.
  EXPECT_EQ(info->Get("NumChars").AsInteger(), 56);
  DateTime created = info->Get("CreateDate").AsDate();
  EXPECT_EQ(created.year, 2021);
  EXPECT_EQ(created.month, 5);
  EXPECT_EQ(created.day, 6);
  wb.Invoke("FileClose", {2});

  // The same through the application object's built-in properties.
  ObjectRef app = Create("Word.Application");
  app->Put("Visible", true);
  app->Put("WindowState", 2);
  ObjectRef docs = app->Get("Documents").AsObject();
  docs->Invoke("Open", {Variant(doc.string())});
  ObjectRef props = app->Get("ActiveDocument").AsObject()->Get("BuiltInDocumentProperties").AsObject();
  EXPECT_EQ(props->Get("Item", {"Title"}).AsText(), "Visit note");
  EXPECT_EQ(props->Get("Item", {"Number of words"}).AsInteger(), 11);
  EXPECT_EQ(props->Get("Item", {"Number of characters (with spaces)"}).AsInteger(), 56 + 8);
  EXPECT_EQ(props->Get("Item", {"Number of bytes"}).AsInteger(),
            static_cast<int>(fs::file_size(doc)));
  EXPECT_EQ(props->Get("Item", {"Creation Date"}).AsDate().year, 2021);
  docs->Invoke("Close", {false});
  app->Invoke("Quit", {false});
}

TEST_F(LibreOfficeTest, PrintGivesAPdfWithTheBodyText) {
  fs::path doc = dir_ / "letter.docx";
  MakeDocx(doc, {"Patient seen today for follow-up.", "Plan: continue therapy."}, -1,
           "2022-01-02T03:04:05Z");
  const std::string before = Slurp(doc);
  Object& wb = Basic();
  wb.Invoke("FileOpen", {doc.string()});
  wb.Invoke("AppShow");
  wb.Invoke("FilePrint", {0});
  wb.Invoke("FileClose");
  fs::path pdf = dir_ / "print" / "letter.pdf";
  ASSERT_TRUE(fs::exists(pdf));
  std::string text = Capture("pdftotext '" + pdf.string() + "' -");
  EXPECT_NE(text.find("Patient seen today for follow-up."), std::string::npos) << text;
  EXPECT_NE(text.find("Plan: continue therapy."), std::string::npos) << text;
  EXPECT_EQ(Slurp(doc), before);  // printing leaves the document alone
  EXPECT_THROW(wb.Invoke("FileOpen", {(dir_ / "missing.docx").string()}), AutomationError);
}

TEST_F(LibreOfficeTest, SignedDocxKeepsStampAtBookmarkAndItsProtection) {
  fs::path doc = dir_ / "sign.docx";
  MakeDocx(doc, {"Findings are normal.", "Electronically approved:", "Copy to file."}, 1,
           "2022-01-02T03:04:05Z");
  const std::string stamp = "\n\n***  DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY DR. LEE ***";

  ObjectRef app = Create("Word.Application");
  const std::string profile = LibreOfficeWord::ProfileOf(*app);
  ASSERT_FALSE(profile.empty());
  EXPECT_GT(ProcessesMentioning(profile), 0);
  app->Put("Visible", false);
  ObjectRef docs = app->Get("Documents").AsObject();
  ObjectRef d = docs->Invoke("Open", {Variant(doc.string())}).AsObject();
  ObjectRef marks = d->Get("BookMarks").AsObject();
  ASSERT_TRUE(marks->Invoke("Exists", {"signature"}).AsBoolean());
  EXPECT_FALSE(marks->Invoke("Exists", {"elsewhere"}).AsBoolean());
  ObjectRef mark = marks->Invoke("Item", {"signature"}).AsObject();
  mark->Invoke("Select");
  mark->Get("Range");
  app->Get("Selection").AsObject()->Invoke("TypeText", {stamp});
  d->Invoke("Protect", {false});
  docs->Invoke("Close", {true});
  app->Invoke("Quit", {false});
  // After quit nothing of that instance runs, even while references remain.
  EXPECT_EQ(ProcessesMentioning(profile), 0);
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_THROW(app->Get("Documents"), AutomationError);
  d.reset(); marks.reset(); mark.reset(); docs.reset(); app.reset();

  // The file itself: the stamp right after the bookmark's paragraph text, and
  // changes locked to tracked revisions.
  std::string xml = ZipPart(doc, "word/document.xml");
  size_t approved = xml.find("Electronically approved:");
  size_t signedAt = xml.find("DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY DR. LEE");
  size_t copy = xml.find("Copy to file.");
  ASSERT_NE(signedAt, std::string::npos) << xml;
  EXPECT_LT(approved, signedAt);
  EXPECT_LT(signedAt, copy);
  std::string settings = ZipPart(doc, "word/settings.xml");
  EXPECT_NE(settings.find("trackRevisions"), std::string::npos) << settings;
  EXPECT_NE(settings.find("w:edit=\"trackedChanges\""), std::string::npos) << settings;

  // Reopened by the word processor, the stamp is part of the document.
  Object& wb = Basic();
  wb.Invoke("FileOpen", {doc.string()});
  wb.Invoke("FilePrint", {0});
  wb.Invoke("FileClose", {2});
  std::string text = Capture("pdftotext '" + (dir_ / "print" / "sign.pdf").string() + "' -");
  EXPECT_NE(text.find("DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY DR. LEE"), std::string::npos)
      << text;
}

TEST_F(LibreOfficeTest, NoSofficeLeftAfterQuitOrRelease) {
  int live = LibreOfficeWord::LiveInstances();
  ObjectRef app = Create("Word.Application");
  std::string profile = LibreOfficeWord::ProfileOf(*app);
  EXPECT_EQ(LibreOfficeWord::LiveInstances(), live + 1);
  EXPECT_GT(ProcessesMentioning(profile), 0);
  app->Invoke("Quit", {false});
  app.reset();
  EXPECT_EQ(LibreOfficeWord::LiveInstances(), live);
  EXPECT_EQ(ProcessesMentioning(profile), 0);

  // Released without Quit (a re-created shared object): the instance ends too.
  ObjectRef wb = Create("Word.Basic");
  profile = LibreOfficeWord::ProfileOf(*wb);
  EXPECT_GT(ProcessesMentioning(profile), 0);
  wb.reset();
  EXPECT_EQ(ProcessesMentioning(profile), 0);
  EXPECT_EQ(LibreOfficeWord::LiveInstances(), live);
}

}  // namespace
}  // namespace platform::word
