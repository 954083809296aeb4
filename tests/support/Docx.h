#pragma once
// Word documents for tests, written part by part without any word processor, so
// a test knows exactly what a file holds; and a look inside a saved or printed one.
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace tmtest {

// Writes a .docx with one paragraph per entry (plain text, XML-escaped by the
// caller), a bookmark "signature" at the end of paragraph `bookmarkAfter` (-1:
// none), the title "Visit note" and the creation date `created` ("2021-05-06T07:08:09Z";
// empty: the document has none).
void MakeDocx(const std::string& path, const std::vector<std::string>& paragraphs,
              int bookmarkAfter, const std::string& created);

// The same document saved by LibreOffice in the Word 97-2003 format (.doc): the
// .docx is made as above and converted by a soffice of its own, with a profile
// that is removed afterwards. Throws when the conversion fails.
void MakeDoc(const std::string& path, const std::vector<std::string>& paragraphs,
             int bookmarkAfter, const std::string& created);

// The text of one part of a zip package ("word/document.xml"); empty when missing.
std::string ZipPart(const std::string& zipPath, const std::string& part);

// The text of a printed PDF, read by pdftotext; empty when it cannot be read.
std::string PdfText(const std::string& pdfPath);

// Processes whose command line contains `needle` (for example a profile folder).
int ProcessesMentioning(const std::string& needle);
// Their ids.
std::vector<int> PidsMentioning(const std::string& needle);

// The user at the soffice whose profile folder is `profile` (one the program
// started), through tests/support/office_user.py: `command` is the script's command
// and its arguments ({"frames"}, {"close", path, "CloseWin"}, ...). Its output and
// exit status.
ProcessResult RunOfficeUser(const std::string& profile, const std::vector<std::string>& command);
// Its "copies", "type" (`text` at the end of each open copy of the document at
// `path`) or "save" (each copy, as its Save button does): the number of copies open
// there; -1 when that soffice cannot be reached or the command failed.
int OfficeUser(const std::string& profile, const std::string& command, const std::string& path,
               const std::string& text = {});
// OfficeUser's "copies", or "type" when `text` is not empty.
int OfficeCopies(const std::string& profile, const std::string& path, const std::string& text = {});

}  // namespace tmtest
