#include "app/core/Reviews.h"

#include <exception>

#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace reviews {

namespace word = platform::word;

namespace {

// A document's name as a box shows it: its file's name (a document never saved to
// a file has its window's title).
std::string Shown(const std::string& name) {
  return platform::PathText(name.starts_with('/') ? platform::BaseName(name) : name);
}

std::string ListOf(const std::vector<std::string>& names, const std::string& indent, const std::string& between) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : between) + indent + Shown(n);
  return out;
}

}  // namespace

bool MayClose(word::ObjectRef& wordBasic, const CloseHost& host) {
  if (!wordBasic) return true;
  auto log = [&](const std::string& line) {
    if (host.log) host.log(line);
  };
  auto wait = [&](const std::function<void()>& calls) {
    if (host.waiting) host.waiting(calls);
    else calls();
  };
  auto tell = [&](const std::string& text, unsigned icon) {
    if (host.canAsk) platform::dialogs().MessageBox(text, host.title, platform::MB_OK | icon);
  };
  // A word processor that does not answer is left running for the user, never
  // ended here: the close goes on, and says so.
  auto letGo = [&](const std::exception& e) {
    log(std::string("Program closing: ") + e.what());
    tell(e.what(), platform::MB_ICONEXCLAMATION);
    return true;
  };

  std::vector<word::HeldDocument> held;
  try {
    wait([&] {
      word::AnswerWithin limit(kCloseSeconds, word::AnswerWithin::Late::LeaveToUser);
      held = word::HeldDocuments(*wordBasic);
    });
  } catch (const word::WordProcessorLetGo& e) {
    return letGo(e);
  } catch (const word::WordProcessorGone&) {
    return true;  // it has ended: it holds nothing
  } catch (const std::exception& e) {
    // It runs but cannot tell what it holds: it is left to the user with it.
    try {
      word::LeaveToUser(*wordBasic);
    } catch (const std::exception&) {
    }
    log(std::string("Program closing: the word processor was left running (it could not tell which documents "
                    "it holds open): ") + e.what());
    return true;
  }
  const std::vector<std::string> unsaved = word::UnsavedNames(held);
  if (unsaved.empty()) return true;

  if (host.canAsk) {
    const int answer = platform::dialogs().MessageBox(
        "These documents in the word processor have changes that were not saved:\r\n\r\n" +
            ListOf(unsaved, "    ", "\r\n") +
            "\r\n\r\nDo you wish to save the changes before the program closes?  No closes without them; Cancel "
            "keeps the program open.",
        host.title, platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION);
    if (answer == platform::IDCANCEL) return false;
    if (answer == platform::IDNO) {
      log("Program closing: the changes to " + ListOf(unsaved, "", ", ") + " were not saved, as chosen.");
      return true;
    }
  }

  // Saved (and closed) one by one; what could not be saved stays open with its changes.
  std::vector<std::pair<std::string, std::string>> failed;  // the name shown, why
  try {
    wait([&] {
      word::AnswerWithin limit(kCloseSeconds, word::AnswerWithin::Late::LeaveToUser);
      for (const std::string& name : unsaved) {
        try {
          if (!name.starts_with('/'))
            throw word::AutomationError("It has never been saved to a file: save it in the word processor.");
          word::CloseHeldDocument(*wordBasic, name);
        } catch (const word::WordProcessorGone&) {
          throw;
        } catch (const std::exception& e) {
          failed.emplace_back(Shown(name), e.what());
        }
      }
    });
  } catch (const word::WordProcessorLetGo& e) {
    return letGo(e);
  } catch (const word::WordProcessorGone& e) {
    // Ended while it saved: what it had not saved yet went with it.
    log(std::string("Program closing: the word processor ended while it saved the documents: ") + e.what());
    tell(std::string("The word processor ended while it saved the documents: ") + e.what(),
         platform::MB_ICONEXCLAMATION);
    return true;
  }
  if (failed.empty()) return true;
  std::string reasons;
  for (const auto& [name, why] : failed) reasons += "\r\n" + name + ": " + why;
  if (host.canAsk) {
    platform::dialogs().MessageBox(
        "These documents could not be saved, and stay open in the word processor with their changes:" + reasons +
            "\r\n\r\nThe program stays open.",
        host.title, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return false;
  }
  // Nobody to ask: the word processor runs on with them, the user's.
  try {
    word::LeaveToUser(*wordBasic);
  } catch (const std::exception&) {
  }
  // The log keeps the start of a line: the reason has a line of its own.
  for (const auto& [name, why] : failed) {
    log("Program closing: left open in the word processor, not saved: " + name);
    log("  " + why);
  }
  return true;
}

std::optional<std::vector<std::string>> ReviewedDocuments(word::ObjectRef& wordBasic) {
  if (!wordBasic) return std::vector<std::string>{};
  try {
    word::AnswerWithin limit(kCloseSeconds, word::AnswerWithin::Late::LeaveToUser);
    std::vector<std::string> names;
    for (const word::HeldDocument& d : word::HeldDocuments(*wordBasic)) names.push_back(d.name);
    return names;
  } catch (const word::WordProcessorLetGo&) {
    return std::nullopt;
  } catch (const word::WordProcessorGone&) {
    return std::vector<std::string>{};  // it has ended: it holds nothing
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string LostChangesText(const word::WordProcessorNoAnswer& e) {
  if (e.held.empty()) return {};
  return "It held these documents open; changes not saved to them were lost with it: " + ListOf(e.held, "", ", ") +
         ".";
}

}  // namespace reviews
