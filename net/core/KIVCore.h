// The base of the networking components and the exception they raise.
#pragma once

#include <new>
#include <utility>
#include <stdexcept>
#include <string>

#include "net/core/Core.h"

class CWsock;

// A core failure: the message is the decimal code, ": " and the text.
class EKIVCore : public std::runtime_error {
 public:
  EKIVCore(int code, const std::string& text);
  int Code() const { return code_; }

 private:
  int code_;
};

// Out of memory inside the core (code 200), with the component's text.
class EOutOfMemory : public std::bad_alloc {
 public:
  explicit EOutOfMemory(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

class KIVCore {
 public:
  explicit KIVCore(void* owner = nullptr) : owner_(owner) {}
  virtual ~KIVCore() = default;
  KIVCore(const KIVCore&) = delete;
  KIVCore& operator=(const KIVCore&) = delete;

  void* Owner() const { return owner_; }

  // Write sides of read-only properties: a write is accepted and changes nothing.
  void SetDummyAnsiString(const std::string&) {}
  void SetDummybool(bool) {}
  void SetDummyint(int) {}

  // Turns a core result into an exception: nothing for 0, EOutOfMemory for 200,
  // otherwise EKIVCore with the core's message text (filled from the code first
  // when it is empty).
  static void TreatErr(CCore& core, int code, const char* outOfMemoryText = "Out of memory.");
  // One configuration text through the core's Config chain; returns the answer of
  // a query (empty for a setting) or raises the failure.
  static std::string CoreConfig(CCore& core, const std::string& text);
  // A certificate slot's text with its length, as a getter of the TLS settings
  // (GetSSLAcceptServerCert, GetSSLCertEncoded) gives it.
  static std::string CertificateText(CWsock& core, int (CWsock::*get)(const char**, std::int32_t*));

 private:
  void* owner_;  // the owning form or component, as the framework gives it
};
