#pragma once
// The documents the physician reviews in the program's word processor (the shared
// "Word.Basic" object: Edit leaves them open there, with what was typed into them).
// What the program's close does about changes not saved there, and what the
// commands that end that word processor say of them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/word/automation.h"

namespace reviews {

// How long the close waits for the word processor's answer before it leaves the
// word processor running, the user's, with what it holds open.
inline constexpr int kCloseSeconds = 30;

struct CloseHost {
  // False when nobody can answer a box (the run-once mode, no display).
  bool canAsk = true;
  std::string title = "Tallowmere";
  // Runs a wait for the word processor with the busy window up (the program's
  // windows keep painting); the box of a question comes after it.
  std::function<void(const std::function<void()>&)> waiting;
  std::function<void(const std::string& line)> log;
};

// Whether the program may close now as far as the reviews go. Changes not saved in
// the word processor's documents are never dropped unasked:
//  - where someone can answer, a box names the documents: Yes saves them (a
//    document that cannot be saved stops the close, saying why, and stays open there
//    with its changes), No drops them, Cancel keeps the program open;
//  - where nobody can, they are saved; a document that cannot be saved stays open in
//    the word processor, which is left running for the user (it outlives the
//    program), and the log says so.
// A word processor that does not answer within kCloseSeconds is left running so too.
// Nothing unsaved, no word processor, or one that has ended: true at once.
bool MayClose(platform::word::ObjectRef& wordBasic, const CloseHost& host);

// The names (paths) of the documents the program's word processor holds open, for
// a run that must leave their jobs alone (the purge, the archive run). Nullopt when
// it cannot tell: one that does not answer within kCloseSeconds is left running for
// the user, holding them. None when there is none, or it has ended.
std::optional<std::vector<std::string>> ReviewedDocuments(platform::word::ObjectRef& wordBasic);

// What the box of a command adds when the program's word processor did not answer
// and was ended: the documents it held open, whose changes not saved went with it
// (`e.held`; none: nothing).
std::string LostChangesText(const platform::word::WordProcessorNoAnswer& e);

}  // namespace reviews
