/*
 * Turns a certificate given as base64 text into what a user needs to judge it, and keeps accepted
 * ones in a text file with one line per host and port. Describe decodes and parses the text and
 * yields the dates and fingerprint that QuestionText and RefusedLogLines put into words.
 * TrustStore holds just the path and reads the file afresh on each call. Trust runs Describe
 * first, so text that does not parse as a certificate is not written.
 */
#include "app/core/ServerTrust.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/base64.h"
#include "platform/crypt32/crypt32.h"
#include "platform/fs.h"

namespace servertrust {

namespace {

std::string Compact(const std::string& encoded) {
  std::string out;
  for (char c : encoded)
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') out += c;
  return out;
}

std::string Der(const std::string& encoded) {
  const std::string text = Compact(encoded);
  // Four characters give at most three bytes; the extra 3 covers rounding, and the resize below
  // cuts to the decoded length.
  std::string der(text.size() * 3 / 4 + 3, '\0');
  const auto n = platform::base64::Decode(text.data(), text.size(), der.data(),
                                          {platform::base64::Outside::Skip, platform::base64::Pad::Stop});
  der.resize(n);
  return der;
}

// A certificate's time (100 ns steps since 1601) as UTC text.
std::string TimeText(const crypt32::FILETIME& t) {
  const std::uint64_t ticks = (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  // 11644473600 is the number of seconds from 1601 to 1970, so 116444736000000000 ticks give 0,
  // the start of Unix time.
  const std::int64_t seconds = static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&when, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A host that fits one field of a line.
bool KeepableHost(const std::string& host) {
  // A blank inside the host would shift the fields of the stored line. Bytes from 0x80 up pass.
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

}  // namespace

std::optional<Details> Describe(const Shown& shown) {
  const std::string der = Der(shown.encoded);
  if (der.empty()) return std::nullopt;
  crypt32::PCCERT_CONTEXT cert = crypt32::CertCreateCertificateContext(
      crypt32::X509_ASN_ENCODING, reinterpret_cast<const crypt32::BYTE*>(der.data()),
      static_cast<crypt32::DWORD>(der.size()));
  if (!cert) return std::nullopt;
  Details d{shown.subject, shown.issuer, shown.status, TimeText(cert->pCertInfo->NotBefore),
            TimeText(cert->pCertInfo->NotAfter), ""};
  std::uint8_t hash[32];
  crypt32::DWORD size = sizeof hash;
  const bool hashed = crypt32::CertGetCertificateContextProperty(cert, crypt32::CERT_SHA256_HASH_PROP_ID, hash, &size);
  // The dates were copied into text and the hash into its own buffer, so nothing needs the context
  // after this.
  crypt32::CertFreeCertificateContext(cert);
  if (!hashed || size != sizeof hash) return std::nullopt;
  char hex[4];
  for (std::uint8_t b : hash) {
    std::snprintf(hex, sizeof hex, "%02X:", b);
    d.fingerprint += hex;
  }
  // Drops the colon after the last byte, leaving 32 * 3 - 1 = 95 characters.
  d.fingerprint.pop_back();
  return d;
}

// With position 0, rfind matches at the start of the status only, so the code further inside the
// text does not count.
bool MayBeTrusted(const Details& d) { return d.status.rfind("[0x80096004]", 0) != 0; }

std::string QuestionText(const std::string& host, int port, const Details& d) {
  return "The server " + host + ":" + std::to_string(port) +
         " presented a certificate that could not be verified.\n\n"
         "Subject: " + d.subject + "\nIssuer: " + d.issuer + "\nValid from: " + d.validFrom + "\nValid to: " +
         d.validTo + "\nSHA-256 fingerprint: " + d.fingerprint + "\nStatus: " + d.status +
         "\n\nTrust it only when you know it is your server's certificate.  OK trusts it for this server, "
         "Cancel refuses it.";
}

std::vector<std::string> RefusedLogLines(const std::string& host, int port, const Details& d) {
  return {"Server certificate refused: " + host + ":" + std::to_string(port), "SHA-256 " + d.fingerprint,
          "Status: " + d.status};
}

std::string TrustStore::Trusted(const std::string& host, int port) const {
  std::ifstream in(path_);
  // The closing blank ends the port, so "host 99 " does not match a line for "host 990 ".
  const std::string key = Lower(host) + " " + std::to_string(port) + " ";
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  }
  return {};
}

bool TrustStore::Trust(const std::string& host, int port, const std::string& encoded) {
  const std::string cert = Compact(encoded);
  if (!KeepableHost(host) || !Describe({cert, "", "", ""})) return false;
  const std::string key = Lower(host) + " " + std::to_string(port) + " ";
  std::string kept;
  {
    // The inner block closes the file before its replacement is committed.
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line.compare(0, key.size(), key) != 0) kept += line + "\n";
    }
  }
  kept += key + cert + "\n";
  platform::StagedFile staged(path_);
  // Both calls return something true on failure, and Commit runs only after a good Write.
  return !staged.Write(kept) && !staged.Commit();
}

}  // namespace servertrust
