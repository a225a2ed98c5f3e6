#include "cli/command.h"

#include <cstdio>

#include "board/board_choice.h"
#include "image/hex_loader.h"

namespace pelorin::cli {

bool Arguments::Has(const std::string& name) const {
  for (const auto& [given, value] : given_) {
    if (given == name) return true;
  }
  return false;
}

std::string Arguments::Value(const std::string& name, const std::string& fallback) const {
  std::string found = fallback;
  for (const auto& [given, value] : given_) {
    if (given == name) found = value;
  }
  return found;
}

void Arguments::Add(const std::string& name, const std::string& value) {
  given_.emplace_back(name, value);
}

void PrintCommandUsage(const Command& command) {
  std::fprintf(stderr, "usage: pelorin-cli %s%s%s\n", command.name, *command.args ? " " : "",
               command.args);
}

bool PrepareBoard() {
  std::string error = board::PrepareBoard();
  if (error.empty()) return true;
  std::fprintf(stderr, "pelorin-cli: %s\n", error.c_str());
  return false;
}

void PrintCannotOpen(const std::string& path) {
  std::fprintf(stderr, "pelorin-cli: cannot open '%s': %s\n", path.c_str(),
               image::NotReadReason.c_str());
}

bool LoadForCommand(const std::string& path, seams::LineView* listing) {
  const image::LoadOutcome outcome =
      listing != nullptr ? image::ReadHexFile(path, *listing) : image::ReadHexFile(path);
  switch (outcome) {
    case image::LoadOutcome::kRead:
      return true;
    case image::LoadOutcome::kNotRead:
      PrintCannotOpen(path);
      return false;
    case image::LoadOutcome::kBroken:
      return false;
  }
  return false;
}

}  // namespace pelorin::cli
