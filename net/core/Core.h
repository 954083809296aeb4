// The root of the networking core's class tree: the object's message text, the
// character settings, configuration by setting text and the error texts.
#pragma once

#include <cstdint>

#include "net/core/CoreErrors.h"
#include "net/core/DynStr.h"

// One configuration text split up: "Name=value" sets, "Name" alone asks, and
// "Name[3]=x" or "Name(3)=x" carry an index.
class ConfigSetting {
 public:
  // Splits the text; nothing is trimmed. Index keeps what it held when the text has
  // no brackets. 0, or 200 when a string cannot grow.
  int Parse(const char* text);
  // The name compared without regard to case.
  bool Is(const char* name) const;

  DynStr Name;
  DynStr Value;
  std::int32_t Index = -1;
  std::uint8_t Query = 0;
};

// Decimal: optional "-", digits up to the first other character; 32-bit wrap, no
// overflow check. "" , "abc" and "+5" read 0.
std::int32_t ConfigValueInt(const char* text);
std::int32_t ConfigValueInt2(const char* text);
// Hexadecimal with capital letters only: optional "-", then 0-9 and A-F.
std::int32_t ConfigValueHex(const char* text);
// "0x..." or "0X..." read as hexadecimal from the third character, else decimal.
std::int32_t ConfigValueHexOrInt(const char* text);
// A flag is true for "true", "yes" or "1" in any case.
bool ConfigValueFlag(const char* text);
// Cuts the text at the first `c` (which becomes a NUL) and returns what follows;
// without one, returns the empty end of the text.
char* StrSplitAt(char* text, char c);

// The Winsock description of a code, or nullptr when it has none.
const char* WinsockErrorDescription(int code);

class CCore {
 public:
  CCore() = default;
  virtual ~CCore() = default;
  CCore(const CCore&) = delete;
  CCore& operator=(const CCore&) = delete;

  // Empties the message text and sets CharsetMode from the ANSI code page; 1.
  int Init();

  virtual void Reserved();
  // Window messages of the object's hidden socket window (socket classes).
  virtual std::intptr_t WndProc(std::uint32_t message, std::uintptr_t first, std::intptr_t second);
  // Handles the settings this class knows and passes any other name to its base;
  // here "CodePage" and "CharsetMode", and -1 "Unknown config setting." for the
  // rest. A query leaves its answer in the message text and points *result at it.
  virtual int Config(ConfigSetting& setting, const char** result);

  // Message text := "[code] " and the Winsock description, or "(no description
  // available)". 0 when the code is in the table, 1 when not. Inherited by every
  // socket class (CWsock::ErrorText).
  int ErrorText(int code);
  // Fills the message text for a code unless it already holds one (301 and 200
  // always get "Interrupted." and "Out of memory."). Returns the code.
  int SetError(int code);

 protected:
  // Query answers: the value as text in the message text, *result pointing at it.
  int AnswerNumber(std::int32_t value, const char** result);
  int AnswerFlag(bool value, const char** result);
  int AnswerText(const char* value, const char** result);
  // End of every Config chain: -1 with "Unknown config setting.".
  int UnknownSetting(const char** result);

 public:
  std::int32_t CodePage = 0;
  // The last failure's text, or the answer of the last configuration query.
  DynStr Message;
  std::uint8_t CharsetMode = 0;
  // The component object that receives this object's events; not owned.
  void* EventSink = nullptr;
};
