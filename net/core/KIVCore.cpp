/*
 * Turns the core's integer results into C++ exceptions and its text results into strings.
 * CoreConfig sends both the parse result and the Config result through TreatErr, so it returns
 * only on success.
 */
#include "net/core/KIVCore.h"

#include "net/core/Wsock.h"

EKIVCore::EKIVCore(int code, const std::string& text)
    : std::runtime_error(std::to_string(code) + ": " + text), code_(code) {}

void KIVCore::TreatErr(CCore& core, int code, const char* outOfMemoryText) {
  if (code == 0) return;
  if (code == core_error::kOutOfMemory) throw EOutOfMemory(outOfMemoryText);
  if (core.Message.Length() == 0) core.SetError(code);
  throw EKIVCore(code, std::string(core.Message.Data(), core.Message.Length()));
}

std::string KIVCore::CoreConfig(CCore& core, const std::string& text) {
  ConfigSetting setting;
  setting.Index = -1;
  // TreatErr throws for each nonzero code, so Config is never called with a setting that failed to
  // parse.
  if (int rc = setting.Parse(text.c_str())) TreatErr(core, rc);
  const char* result = "";
  TreatErr(core, core.Config(setting, &result));
  return result ? result : "";
}

std::string KIVCore::CertificateText(CWsock& core, int (CWsock::*get)(const char**, std::int32_t*)) {
  const char* text = nullptr;
  std::int32_t length = 0;
  (core.*get)(&text, &length);
  return text && length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}
