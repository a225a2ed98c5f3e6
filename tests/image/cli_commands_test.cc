// `pelorin-cli listing` and `pelorin-cli image` as whole processes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

using testing::ShellQuoted;
using namespace std::string_literals;

// Checks the commands that work on files alone, `listing` and `image`, together with the output of
// --help and --version, by running the binary and comparing exit status, both output streams and
// the files left behind. CliCommands supplies a folder for each test, and Cli() leaves the streams
// in out.txt and err.txt there, where Out() and Err() read them until the next run. Tests that
// need another standard output, a file size limit, a full disk or the dynamic loader's log build
// their own shell command instead. This constant is the small valid HEX file most of them start
// from: 16 bytes at 0x0100.
const std::string kWorked = ":100100000C945C000C9479000C9479000C947900A8\r\n:00000001FF\r\n";

class CliCommands : public ::testing::Test {
 protected:
  // Runs pelorin-cli with `args`, its output in out.txt and err.txt.
  int Cli(const std::string& args) { return testing::RunCli(PELORIN_CLI, "", args, dir_); }
  std::string Out() const { return dir_.Read("out.txt"); }
  std::string Err() const { return dir_.Read("err.txt"); }
  std::string Quoted(const std::string& name) const { return ShellQuoted(dir_.File(name)); }

  testing::TempDir dir_;
};

TEST_F(CliCommands, ListingPrintsTheListingLinesFirstLineEmpty) {
  dir_.Write("w.hex", kWorked);
  EXPECT_EQ(Cli("listing " + Quoted("w.hex")), 0);
  // The address is printed with four digits and the checksum is left out.
  EXPECT_EQ(Out(), "\n0100  0C 94 5C 00 0C 94 79 00 0C 94 79 00 0C 94 79 00\n");
  EXPECT_EQ(Err(), "");
}

TEST_F(CliCommands, ImageWritesTheWholeImageAndPrintsImageTop) {
  // The first record sets the upper address half to 0x0001, so 0xFFFE lands at 0x1FFFE and 0x0100
  // at 0x10100. The data records run downwards, which shows that the top is the highest address
  // set and not the last one read.
  dir_.Write("w.hex", ":020000040001F9\n:02FFFE00ABCD89\n:0101000042BC\n:00000001FF\n");
  EXPECT_EQ(Cli("image " + Quoted("w.hex") + " " + Quoted("w.bin")), 0);
  EXPECT_EQ(Out(), "top 0x1FFFF\n");
  const auto image = dir_.ReadBytes("w.bin");
  // The image is as large as the flash, 128 KiB, whatever the file sets; untouched bytes are 0xFF.
  ASSERT_EQ(image.size(), 131072u);
  EXPECT_EQ(image[0x10100], 0x42);
  EXPECT_EQ(image[0x1FFFE], 0xAB);
  EXPECT_EQ(image[0x1FFFF], 0xCD);
  EXPECT_EQ(image[0], 0xFF);

  // An end record alone is a valid file. The image goes to the same w.bin, so the bytes 0xAB and
  // 0xCD from before must be gone from it.
  dir_.Write("empty.hex", ":00000001FF\n");
  EXPECT_EQ(Cli("image " + Quoted("empty.hex") + " " + Quoted("w.bin")), 0);
  EXPECT_EQ(Out(), "top 0x00000\n");
  EXPECT_EQ(dir_.ReadBytes("w.bin"), std::vector<std::uint8_t>(131072, 0xFF));
}

TEST_F(CliCommands, BrokenFilePrintsTheErrorBoxAndExitsWith2) {
  // The second record announces 4 data bytes and brings 3. A full one would take 1 + 2 + 4 + 2 + 8
  // + 2 = 19 characters, from the colon to the checksum; this one stops at 15.
  const std::string hex = dir_.Write("b.hex", ":0400000001020304F2\n:04000000010203\n");
  EXPECT_EQ(Cli("listing " + Quoted("b.hex")), 2);
  EXPECT_EQ(Out(), "\n0000  01 02 03 04\n");  // the listing as far as it got
  EXPECT_EQ(Err(), hex +
                       ", line 2: the count 0x04 runs past the end of the line (4 data bytes "
                       "need 19 characters, the line has 15)\n");

  // Unlike `listing`, which prints lines as it goes, `image` gives nothing until the whole file
  // has been read: no top line and no output file.
  EXPECT_EQ(Cli("image " + Quoted("b.hex") + " " + Quoted("b.bin")), 2);
  EXPECT_EQ(Out(), "");
  EXPECT_NE(Err().find(", line 2: "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("b.bin")));
}

TEST_F(CliCommands, PathsThatCannotBeReadExitWith2AndSayWhy) {
  const std::string good = dir_.Write("w.hex", kWorked);
  const std::string fifo = dir_.File("fifo.hex");
  // Opening a FIFO for reading waits for a writer, and none comes here, so the command has to turn
  // it down by its kind or the test would hang. /dev/zero below is the like case of a file without
  // an end.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir_.path().string();
  const std::string missing = dir_.File("none.hex");
  // The cases cover inputs that are missing, lie below a plain file or are not regular files, then
  // outputs that cannot be made, then missing arguments. All share exit status 2, so the message
  // is what tells them apart.
  struct Case {
    std::string args;
    std::string err;
  } cases[] = {
      {"listing " + ShellQuoted(missing),
       "pelorin-cli: cannot open '" + missing + "': No such file or directory\n"},
      {"listing " + ShellQuoted(good + "/x.hex"),
       "pelorin-cli: cannot open '" + good + "/x.hex': Not a directory\n"},
      {"listing " + ShellQuoted(folder), "'" + folder + "' is not a regular file\n"},
      {"listing " + ShellQuoted(fifo), "'" + fifo + "' is not a regular file\n"},
      {"listing /dev/zero", "'/dev/zero' is not a regular file\n"},
      {"image " + ShellQuoted(missing) + " " + Quoted("x.bin"),
       "pelorin-cli: cannot open '" + missing + "': No such file or directory\n"},
      {"image /dev/zero " + Quoted("x.bin"), "'/dev/zero' is not a regular file\n"},
      {"image " + ShellQuoted(good) + " " + Quoted("no/such/dir/x.bin"),
       "pelorin-cli: cannot write '" + dir_.File("no/such/dir/x.bin") +
           "': No such file or directory\n"},
      // OUT that names no file: said as it is, whether or not the folder exists.
      {"image " + ShellQuoted(good) + " ''", "pelorin-cli: cannot write '': the name is empty\n"},
      {"image " + ShellQuoted(good) + " " + ShellQuoted(folder + "/"),
       "pelorin-cli: cannot write '" + folder +
           "/': the name ends in a separator, so it names a folder, not a file\n"},
      {"image " + ShellQuoted(good) + " " + Quoted("new/"),
       "pelorin-cli: cannot write '" + dir_.File("new/") +
           "': the name ends in a separator, so it names a folder, not a file\n"},
      {"listing", "usage: pelorin-cli listing FILE\n"},
      {"image " + ShellQuoted(good), "usage: pelorin-cli image FILE OUT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Cli(c.args), 2);
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Err(), c.err);
  }
  // Two cases name x.bin as OUT and fail on their input, so it must not have been created.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("x.bin")));
}

// OUT keeps what it held whenever the image cannot be written whole, and no
// temporary file is left beside it.
TEST_F(CliCommands, ImageLeavesOutAsItWasWhenItCannotBeWrittenWhole) {
  const std::string good = dir_.Write("w.hex", kWorked);
  // Ends in a space so that OUT can follow directly.
  const std::string cli = ShellQuoted(PELORIN_CLI) + " image " + ShellQuoted(good) + " ";
  const std::string old = "the image before\n";
  // Each case gets a folder of its own, so that a listing of it shows OUT and whatever else the
  // command left. OUT and DISK in `command` are replaced by quoted paths in the loop. The image is
  // 128 KiB, so the 64 KiB limit cuts it off partway. `timeout` ends a command that waits for a
  // reader on the FIFO, and dd is followed by `;` because it fails once the disk is full.
  struct Case {
    const char* what;  // also the name of OUT's folder
    const char* out;
    std::string command;  // OUT for the path of out
    const char* reason;
  } cases[] = {
      // A file size limit in KiB; SIGXFSZ at its default.
      {"ulimit", "out.bin", "bash -c " + ShellQuoted("ulimit -f 64; exec " + cli + "OUT"),
       "File too large"},
      {"fifo", "fifo", "timeout 10 " + cli + "OUT", "it exists and is not a regular file"},
      {"full-disk", "out.bin", "dd if=/dev/zero of=DISK/fill bs=4096 2>/dev/null; " + cli + "OUT",
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool on_disk = std::string(c.what) == "full-disk";
    // Only this case is left out when small disks cannot be made; the others still run.
    if (on_disk && !testing::SmallDisksWork()) {
      std::printf("skipped: %s needs root for a small disk of its own\n", c.what);
      continue;
    }
    const std::string in = dir_.File(c.what);
    std::filesystem::create_directory(in);
    const std::string out = in + "/" + c.out;
    std::string command = c.command;
    command.replace(command.find("OUT"), 3, ShellQuoted(out));
    // Only the full-disk command holds DISK, and replace() throws when given npos as its position.
    if (const auto at = command.find("DISK"); at != std::string::npos)
      command.replace(at, 4, ShellQuoted(in));
    const std::string results = ShellQuoted(dir_.File("status"));
    // The script makes OUT, runs the command, notes its exit status and lists the folder with -A,
    // so that hidden temporary files show too. The status, both streams and the listing go to dir_
    // itself, outside the folder under test, so they neither need room on the full disk nor appear
    // in the listing. OUT on the small disk is copied to `kept` within the script, and the check
    // at the end reads that copy.
    const std::string script = (c.out == std::string("fifo")
                                    ? "mkfifo " + ShellQuoted(out)
                                    : "printf '%s' " + ShellQuoted(old) + " >" + ShellQuoted(out)) +
                               "\n" + command + " >" + Quoted("out.txt") + " 2>" +
                               Quoted("err.txt") + "; echo $? >" + results + "\nls -A " +
                               ShellQuoted(in) + " >" + Quoted("listing") + "\n" +
                               (on_disk ? "cp " + ShellQuoted(out) + " " + Quoted("kept") : "");
    if (on_disk) {
      ASSERT_EQ(testing::RunOnSmallDisk(in, 128, script), 0);
    } else {
      // The 0 is the exit status of the script's last command, ls; that of pelorin-cli is in the
      // file `status`.
      ASSERT_EQ(testing::RunCommand("sh -c " + ShellQuoted(script)), 0);
    }
    EXPECT_EQ(dir_.Read("status"), "2\n");
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Err(), "pelorin-cli: cannot write '" + out + "': " + c.reason + "\n");
    // Exactly these names: a temporary file left beside OUT would add a line.
    EXPECT_EQ(dir_.Read("listing"), on_disk ? "fill\nout.bin\n" : std::string(c.out) + "\n");
    // A FIFO has no old content to compare; what counts is that no regular file was put in its
    // place.
    if (c.out == std::string("fifo")) {
      EXPECT_TRUE(std::filesystem::is_fifo(out));
    } else {
      EXPECT_EQ(dir_.Read(on_disk ? "kept" : std::string(c.what) + "/" + c.out), old);
    }
  }
}

// The shared objects the dynamic loader opens for pelorin-cli `args` (its
// file= lines), one a line; `env` goes before the command.
std::string LoadedObjects(const std::string& env, const std::string& args,
                          const testing::TempDir& dir) {
  // With LD_DEBUG_OUTPUT the loader writes to ld.PID, one file for each process, so the names are
  // found by their prefix below. The command's exit status is not looked at.
  testing::RunCommand(env + " LD_DEBUG=files LD_DEBUG_OUTPUT=" + ShellQuoted(dir.File("ld")) + " " +
                      ShellQuoted(PELORIN_CLI) + " " + args + " >/dev/null 2>&1");
  std::string loaded;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (!entry.path().filename().string().starts_with("ld.")) continue;
    std::istringstream log(dir.Read(entry.path().filename().string()));
    for (std::string line; std::getline(log, line);) {
      const std::size_t at = line.find("file=");
      // Takes the text between "file=" and the next space: "file=libc.so.6 [0];" gives
      // "libc.so.6".
      if (at != std::string::npos)
        loaded += line.substr(at + 5, line.find(' ', at) - at - 5) + "\n";
    }
    // Removed so that the next call in the same folder collects only its own log.
    std::filesystem::remove(entry.path());
  }
  return loaded;
}

// Commands that never touch a board load neither board's module nor the
// simulator's or the adapter's libraries; a board command loads its own.
TEST_F(CliCommands, OnlyBoardCommandsLoadABoardsLibraries) {
  dir_.Write("w.hex", kWorked);
  // Parts of names, searched for anywhere in the collected text. The dot in "libz." keeps
  // libraries such as libzstd from matching.
  const char* kBoardLibraries[] = {"pelorin-board", "simavr", "libelf", "libz.",
                                   "ftdi",          "libusb", "libudev"};
  // The s suffix makes the first element a std::string like the others; with mixed types the
  // braced list would not compile.
  for (const std::string& args : {"--help"s, "listing " + Quoted("w.hex"),
                                  "image " + Quoted("w.hex") + " " + Quoted("w.bin")}) {
    const std::string loaded = LoadedObjects("", args, dir_);
    // Every run loads libc, so its absence means there was no log. Without this check the searches
    // below would pass on empty text.
    ASSERT_NE(loaded.find("libc.so"), std::string::npos) << args << ": no loader log";
    for (const char* library : kBoardLibraries)
      EXPECT_EQ(loaded.find(library), std::string::npos) << args << " loads " << library;
  }
  // The opposite case: the virtual board brings in its module and the simulator, but not the
  // adapter's library, which belongs to the other board.
  const std::string loaded =
      LoadedObjects("PELORIN_BOARD=virtual:" + Quoted("board"), "fuses irc8", dir_);
  EXPECT_NE(loaded.find("pelorin-board-virtual.so"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find("simavr"), std::string::npos) << loaded;
  EXPECT_EQ(loaded.find("ftdi"), std::string::npos) << loaded;
}

TEST_F(CliCommands, StandardOutputThatCannotBeWrittenExitsWith2) {
  const std::string good = dir_.Write("w.hex", kWorked);
  for (const std::string& args :
       {"listing " + ShellQuoted(good), "image " + ShellQuoted(good) + " " + Quoted("w.bin"),
        std::string("--help"), std::string("--version")}) {
    SCOPED_TRACE(args);
    // Every write to /dev/full fails with "No space left on device". Short output usually sits in
    // a buffer until it is flushed, so the failure may show only at the very end of the command,
    // after its work is done. Cli() cannot be used because it sends standard output to out.txt.
    EXPECT_EQ(testing::RunCommand(ShellQuoted(PELORIN_CLI) + " " + args + " >/dev/full 2>" +
                                  ShellQuoted(dir_.File("err.txt"))),
              2);
    EXPECT_EQ(Err(), "pelorin-cli: cannot write standard output: No space left on device\n");
  }
}

TEST_F(CliCommands, VersionIsTheProjectsAndHelpFitsEightyColumns) {
  EXPECT_EQ(Cli("--version"), 0);
  // PELORIN_VERSION is a string literal that the compiler joins with its neighbours, so the test
  // follows the version it was built with.
  EXPECT_EQ(Out(), "pelorin-cli " PELORIN_VERSION "\n");
  EXPECT_EQ(Cli("--help"), 0);
  std::istringstream help(Out());
  int lines = 0;
  for (std::string line; std::getline(help, line); ++lines) {
    // getline has removed the line break, so the 80 counts the text alone.
    EXPECT_LE(line.size(), 80u) << line;
  }
  // An empty help text would pass the loop without a single check.
  EXPECT_GT(lines, 10);
}

}  // namespace
}  // namespace pelorin
