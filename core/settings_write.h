// Writing one key of the settings file, keeping the rest of the file as it stands.
#pragma once

#include <string>
#include <string_view>

namespace zuzi {

// The file a change of the settings read from readPath goes to: readPath itself, except
// when it is empty (the built-in defaults) or lies in a folder of $XDG_CONFIG_DIRS (a
// system-wide file): then $XDG_CONFIG_HOME/zuzi/zuzi.json.
std::string settings_write_path(const std::string& readPath);

// Sets the top-level member key of the settings read from readPath to valueJson (JSON
// text) and writes the whole to settings_write_path(readPath) through a temporary file
// in the same folder renamed into place. Every other member keeps its text byte for byte;
// a missing member is added at the end. The folders of a new file are made. On a failure
// (the file read is no longer a JSON object, valueJson is not JSON, a write or the rename
// fails) nothing is changed and *error (UTF-8) says why. *writtenPath (optional) receives
// the file written.
bool settings_write_member(const std::string& readPath, std::string_view key,
                           std::string_view valueJson, std::string* writtenPath,
                           std::string* error);

}  // namespace zuzi
