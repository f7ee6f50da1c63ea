// The dialog commands' command line, as a user meets it in a terminal:
// usage with or without a display or the sibling program, the sibling's
// absence explained, and Qt's own options handed to Qt. No window is
// needed: what opens one runs on Qt's offscreen platform.
#include <filesystem>

#include "VekaudioTestSupport.h"

namespace {

using vektest::Outcome;

const char* const kDialogCommands[] = {"player", "recorder", "properties"};

std::string Sibling() {
  return (std::filesystem::path(VEKAUDIO_PATH).parent_path() /
          "vekaudio-dialogs")
      .string();
}

class DialogCommandLine : public vektest::TempDir {
 protected:
  Outcome RunProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
    vektest::Program p(args, dir, env, {}, {}, {}, program);
    EXPECT_TRUE(p.Started());
    return p.Wait();
  }
};

TEST_F(DialogCommandLine, HelpPrintsTheUsageWithOrWithoutDisplayOrSibling) {
  // A copy of vekaudio alone in a folder: no sibling beside it.
  const std::string alone = Path("vekaudio");
  std::filesystem::copy_file(VEKAUDIO_PATH, alone);
  const bool sibling = std::filesystem::exists(Sibling());
  const struct {
    const char* what;
    std::vector<std::string> env;
  } displays[] = {
      {"no display", {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}},
      {"unreachable display", {"DISPLAY=:9999", "QT_QPA_PLATFORM=xcb"}},
  };
  for (const auto& display : displays) {
    for (const char* command : kDialogCommands) {
      for (const std::string& program :
           {std::string(VEKAUDIO_PATH), alone, Sibling()}) {
        if (program == Sibling() && !sibling) continue;
        for (const char* help : {"--help", "-h"}) {
          SCOPED_TRACE(std::string(display.what) + ": " + program + " " +
                       command + " " + help);
          const Outcome o = RunProgram(program, {command, help}, display.env);
          EXPECT_TRUE(o.exited);
          EXPECT_EQ(o.code, 0) << o.err;
          EXPECT_EQ(
              o.out.rfind(std::string("Usage: vekaudio ") + command + " ", 0),
              0u)
              << o.out;
          EXPECT_NE(o.out.find("Exit status"), std::string::npos);
          EXPECT_EQ(o.err, "");
        }
      }
    }
  }
}

TEST_F(DialogCommandLine, MissingSiblingSaysWhereItLookedAndHowToInstallIt) {
  const std::string alone = Path("vekaudio");
  std::filesystem::copy_file(VEKAUDIO_PATH, alone);
  const std::string file = Path("tone.wav");
  vektest::WriteFile(file,
                     vektest::WavFile(8000, 16, 1, vektest::Samples(1600, 1)));
  for (const char* command : kDialogCommands) {
    SCOPED_TRACE(command);
    const Outcome o = RunProgram(alone, {command, file}, {});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    // One line: where it looked, and how to put the sibling there.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    EXPECT_NE(o.err.find(Path("vekaudio-dialogs")), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("cmake --install"), std::string::npos) << o.err;
  }
}

// Qt's options after the command's own arguments reach Qt: -platform picks
// the offscreen platform (no display needed), -style an unknown style that
// Qt itself then names. The file is no WAV name, so no window waits for a
// user: the command ends after Qt has started.
TEST_F(DialogCommandLine, QtOptionsAfterTheFileReachQt) {
  if (!std::filesystem::exists(Sibling()))
    GTEST_SKIP() << "vekaudio-dialogs is not built (no Qt)";
  const std::string file = Path("notes.txt");
  const std::vector<std::string> noDisplay = {
      "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
  const Outcome started =
      RunProgram(VEKAUDIO_PATH,
                 {"properties", file, "-platform", "offscreen", "-style",
                  "nosuchstyle", "-reverse"},
                 noDisplay);
  EXPECT_EQ(started.code, 1) << started.err;
  EXPECT_NE(started.err.find("'nosuchstyle'"), std::string::npos)
      << started.err;
  EXPECT_NE(started.err.find("not a WAV file name"), std::string::npos)
      << started.err;

  // What Qt does not know either is a usage error, before any window.
  const Outcome unknown = RunProgram(
      VEKAUDIO_PATH,
      {"properties", Path("x.wav"), "-platform", "offscreen", "-bogus"},
      noDisplay);
  EXPECT_EQ(unknown.code, 2);
  EXPECT_NE(unknown.err.find("-bogus"), std::string::npos) << unknown.err;
}

}  // namespace
