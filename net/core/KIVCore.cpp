#include "net/core/KIVCore.h"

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
  if (int rc = setting.Parse(text.c_str())) TreatErr(core, rc);
  const char* result = "";
  TreatErr(core, core.Config(setting, &result));
  return result ? result : "";
}
