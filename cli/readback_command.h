// pelorin-cli's read-back commands (info, verify) and what `flash --verify`
// shares with them.
#ifndef PELORIN_CLI_READBACK_COMMAND_H_
#define PELORIN_CLI_READBACK_COMMAND_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cli/command.h"
#include "isp/readback.h"

namespace pelorin::cli {

// The reason line of a read-back that gave `status` (not kOk).
void PrintReadFailure(isp::ReadStatus status, const isp::ChipBytes& chip);

// Prints a comparison's lines, or the reason it could not be made on
// standard error; true for "verify ok".
bool PrintVerifyOutcome(const isp::VerifyOutcome& outcome);

// With --json: a comparison's figures ("verify", "pages_compared",
// "differing_pages", "differences": each differing page's first address,
// expected and read byte), and the reason when pages differ.
void ReportDifferences(int pages, std::span<const isp::PageDifference> differences);

// The line `read` prints for a flash whose last byte that is not 0xFF is
// top - 1: "top 0xNNNNN", or "top empty (all 0xFF)" when top is 0.
std::string TopLine(std::size_t top);

// With -v: the adapter's pace, as each command that measures it takes it,
// printed on standard error ("adapter: ..."), and `PrintRates`' line.
void ShowPaceWhenVerbose(const Arguments& args);
// With -v: "rates: TEXT" on standard error when `rate` is set.
void PrintRatesWhenVerbose(const Arguments& args, std::uint32_t rate, const char* text);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_READBACK_COMMAND_H_
