// The maker's configuration service: once per run the program asks whether a newer
// version must or may be installed, and which property ids carry their custom values
// into the data package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/ptr_list.h"

namespace zuzi {

// The version sent to the services ({version}, written "%0.1f").
constexpr double PROGRAM_VERSION = 3.5;
// PROGRAM_VERSION as written for the services and the window title: "3.5", with a '.'
// under every locale.
std::string program_version_text();

// The property ids of the answer (heap strings), or nullptr while none were
// received. Set at most once per run, complete before it is visible; never freed.
const PtrList* custom_property_pids();

// Publishes the ids (non-empty ones only) when none were published yet. False when
// the list would be empty or ids were published before (the new ones are dropped).
bool publish_custom_property_pids(const std::vector<std::string>& ids);

// An answer: fields separated by '^': the update status, the property ids separated
// by ',', a third field that is ignored; a fourth field ends the reading.
struct RemoteConfigAnswer {
  std::string status;            // compared as a whole text: "0", "1", "2"
  std::vector<std::string> ids;  // the non-empty ids of field 2; empty: none
};
RemoteConfigAnswer parse_remote_config_answer(std::string_view body);

enum class RemoteConfigOutcome {
  kNothing,        // go on (also for an unknown status)
  kUpdateOffered,  // "1": a newer version exists; go on
  kUpdateForced,   // "2": this version must no longer be used; end the program
  kUnreachable,    // no answer: the program cannot work; end it (-1)
};

struct RemoteConfigResult {
  RemoteConfigOutcome outcome = RemoteConfigOutcome::kNothing;
  std::string messageUtf8;    // the text the user is to see ("" for kNothing)
  std::string updatePageUrl;  // for the two update outcomes
};

// The request goes to the configServiceUrl template with {version}, {account1} and
// {account2}. With askUser, the frontend shows the messages and asks the question
// (caption "提示", owner main window) and opens the update page (on Yes for "1",
// always for "2"); without it nothing is shown or opened and the caller reports the
// result itself (zuzi-cli). In both cases the caller ends the program for
// kUnreachable and kUpdateForced.
RemoteConfigResult fetch_remote_config(bool askUser = true);

}  // namespace zuzi
