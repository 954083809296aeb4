#pragma once
// Server certificates the user chose to trust: a certificate that the certificate
// library refuses (unknown issuer, self-signed, other name) is shown once with what
// identifies it, and when the user trusts it, it is kept for that host and port in
// an owner-only file of the user's data folder. Next time exactly that certificate
// is accepted for that host and port; any other one is asked about again.
#include <optional>
#include <string>
#include <vector>

namespace servertrust {

// The file in the data folder (the current folder).
inline constexpr char kTrustFile[] = "servercerts.txt";

// A certificate as the FTP component shows it: base64 of its DER bytes (line breaks
// allowed) and the library's texts for it.
struct Shown {
  std::string encoded, subject, issuer, status;
};

// What the question shows of a certificate.
struct Details {
  std::string subject, issuer, status;
  std::string validFrom, validTo;  // "2026-12-12 18:00:00 UTC"
  std::string fingerprint;         // SHA-256 of the DER bytes, "AB:CD:..."
};

// Nothing when the text is not a certificate.
std::optional<Details> Describe(const Shown& shown);

// Whether the user may be asked to trust a refused certificate: not when the library
// refused its signature (a key or digest too weak, or a broken signature), for which
// a trusted copy of the same bytes does not stand in.
bool MayBeTrusted(const Details& d);

// The question asked about a refused certificate.
inline constexpr char kQuestionCaption[] = "Server Certificate";
std::string QuestionText(const std::string& host, int port, const Details& d);
// The log lines of a certificate refused while nobody may be asked: host and port,
// fingerprint, status (a log line holds 110 characters).
std::vector<std::string> RefusedLogLines(const std::string& host, int port, const Details& d);

// The trusted certificates, one line each: "<host> <port> <base64 of the DER bytes>".
class TrustStore {
 public:
  explicit TrustStore(std::string path = kTrustFile) : path_(std::move(path)) {}
  // The certificate (base64 of its DER bytes) trusted for host and port; empty: none.
  std::string Trusted(const std::string& host, int port) const;
  // Keeps the certificate for host and port in place of an earlier one. The file is
  // written whole beside the old one and renamed over it, readable by its owner only.
  // False when it could not be written, or host or certificate cannot be kept.
  bool Trust(const std::string& host, int port, const std::string& encoded);

 private:
  std::string path_;
};

}  // namespace servertrust
