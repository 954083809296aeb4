/*
 * Builds Word files for tests and looks into documents and running processes, leaving the heavy
 * work to child programs. MakeDocx() writes the package parts to a scratch folder and zips them
 * with Python; MakeDoc() runs it first and has soffice convert the result. Both remove their
 * scratch folder before they report a failed child by throwing, while the readers return whatever
 * text the child printed. OfficeCopies() goes through OfficeUser(), which adds error reporting and
 * number parsing to RunOfficeUser().
 */
#include "tests/support/Docx.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "tests/support/fixtures.h"

namespace tmtest {

namespace fs = std::filesystem;

void MakeDocx(const std::string& path, const std::vector<std::string>& paragraphs,
              int bookmarkAfter, const std::string& created) {
  fs::path parts = path + ".parts";
  // Clears what an interrupted run may have left, since the zip step packs every file it finds
  // under this folder.
  fs::remove_all(parts);
  fs::create_directories(parts / "_rels");
  fs::create_directories(parts / "word");
  fs::create_directories(parts / "docProps");
  // Each part is written through a temporary stream that closes at the end of its statement, so
  // the files are complete before Python reads them.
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
)" << (created.empty() ? std::string()
                       : "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + created + "</dcterms:created>\n")
      << R"(</cp:coreProperties>)";
  std::ostringstream body;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    // The text goes in as it is, so an ampersand must arrive as an entity. xml:space keeps leading
    // and trailing blanks.
    body << "<w:p><w:r><w:t xml:space=\"preserve\">" << paragraphs[i] << "</w:t></w:r>";
    // Counts from 0: with three paragraphs, 2 marks the last, and -1 or 3 marks none. The cast
    // matters because -1 compared as size_t would become a huge number.
    if (static_cast<int>(i) == bookmarkAfter)
      body << R"(<w:bookmarkStart w:id="0" w:name="signature"/><w:bookmarkEnd w:id="0"/>)";
    body << "</w:p>";
  }
  std::ofstream(parts / "word" / "document.xml")
      << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
      << body.str() << "</w:body></w:document>";
  RunOptions zip;
  // The script walks the current folder, which gives entry names such as word/document.xml without
  // the scratch path. Because it runs there, path should be absolute.
  zip.workDir = parts.string();
  const int rc = RunProcess({"/usr/bin/python3", "-c",
                             "import zipfile,os,sys\n"
                             "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                             "[z.write(os.path.join(d,f),os.path.relpath(os.path.join(d,f),'.')) "
                             "for d,_,fs in os.walk('.') for f in fs]\nz.close()",
                             path},
                            zip)
                     .exitCode;
  fs::remove_all(parts);
  if (rc != 0) throw std::runtime_error("cannot write " + path);
}

void MakeDoc(const std::string& path, const std::vector<std::string>& paragraphs,
             int bookmarkAfter, const std::string& created) {
  fs::path target(path);
  // Lies beside the target, so the final rename stays within one file system.
  fs::path work = fs::path(path + ".convert");
  fs::remove_all(work);
  // With a profile of its own, soffice does not hand the job to a copy that is already running.
  fs::create_directories(work / "profile");
  // soffice names its output after the input: note.doc is made from note.docx and appears as
  // note.doc in the work folder.
  fs::path docx = work / (target.stem().string() + ".docx");
  MakeDocx(docx.string(), paragraphs, bookmarkAfter, created);
  RunOptions options;
  options.limit = std::chrono::seconds(280);
  const int rc = RunProcess({"soffice", "--headless", "--norestore", "--nologo", "--nolockcheck",
                             "-env:UserInstallation=file://" + (work / "profile").string(), "--convert-to",
                             "doc", "--outdir", work.string(), docx.string()},
                            options)
                     .exitCode;
  fs::path made = work / (target.stem().string() + ".doc");
  std::error_code ec;
  // The error_code form keeps a failed rename from throwing before the work folder is removed.
  if (rc == 0 && fs::exists(made)) fs::rename(made, target, ec);
  fs::remove_all(work);
  if (rc != 0 || ec || !fs::exists(target)) throw std::runtime_error("cannot convert " + path);
}

std::string ZipPart(const std::string& zipPath, const std::string& part) {
  // A missing part makes Python fail with its message on standard error, so the output stays
  // empty; the exit code is not looked at.
  return RunProcess({"/usr/bin/python3", "-c",
                     "import zipfile,sys;sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())",
                     zipPath, part})
      .out;
}

std::string PdfText(const std::string& pdfPath) { return RunProcess({"pdftotext", pdfPath, "-"}).out; }

int ProcessesMentioning(const std::string& needle) { return static_cast<int>(PidsMentioning(needle).size()); }

// Goes through the all-digit folders of /proc. Arguments in cmdline are separated by zero bytes,
// so needle must lie within one argument: "soffice --headless" would not match two. A process that
// has ended meanwhile reads as empty, while an empty needle matches every process.
std::vector<int> PidsMentioning(const std::string& needle) {
  std::vector<int> pids;
  std::error_code ec;
  for (auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str().find(needle) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

int OfficeCopies(const std::string& profile, const std::string& path, const std::string& text) {
  return OfficeUser(profile, text.empty() ? "copies" : "type", path, text);
}

ProcessResult RunOfficeUser(const std::string& profile, const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"/usr/bin/python3", SourceDir() + "/tests/support/office_user.py", profile};
  argv.insert(argv.end(), command.begin(), command.end());
  RunOptions options;
  options.limit = std::chrono::seconds(120);
  return RunProcess(argv, options);
}

int OfficeUser(const std::string& profile, const std::string& command, const std::string& path,
               const std::string& text) {
  std::vector<std::string> args = {command, path};
  // Only "type" passes the text on; other commands ignore it.
  if (command == "type") args.push_back(text);
  const ProcessResult r = RunOfficeUser(profile, args);
  if (r.exitCode != 0) {
    std::cerr << "office_user.py " << command << " failed"
              << (r.signal ? " (signal " + std::to_string(r.signal) + ")" : r.timedOut ? " (time limit)" : "")
              << ": " << r.err << "\n";
    return -1;
  }
  try {
    // Reads the leading number, so "2" with a line break gives 2. Output that is no number gives
    // -1, which keeps it apart from 0, no copies open.
    return std::stoi(r.out);
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace tmtest
