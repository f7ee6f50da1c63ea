// vekaudio and the files an ordinary user has: files of others, a file
// system mounted read-only, a file another program plays, a recording that
// fails before it has anything, and the system's reason for a refusal.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "VEKMMediaAudioStream.h"
#include "VekaudioTestSupport.h"

namespace {

using vektest::Outcome;

const std::vector<std::string> kVirtual = {"VEK_WAVE_BACKEND=virtual",
                                           "VEK_VIRTUAL_PACING=unpaced"};
// An ordinary user, who cannot reach root's sound server: the virtual
// device.
const std::vector<std::string> kNobody = {"/usr/bin/setpriv", "--reuid=65534",
                                          "--regid=65534", "--clear-groups"};

std::string Report(const std::string& file, VEKAudioResult code,
                   const std::string& reason) {
  return "vekaudio: " + file + ": error " + std::to_string(code) + ": " +
         VEKMMediaAudioStream::GetErrorMessage(code).str() +
         (reason.empty() ? "" : " (" + reason + ")") + "\n";
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "stdout" && name != "stderr") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class FileAccess : public vektest::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    song = Path("song.wav");
    image = vektest::WavFile(8000, 16, 1, vektest::Samples(16000, 3));
    vektest::WriteFile(song, image);
  }
  void TearDown() override {
    if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
    TempDir::TearDown();
  }
  // Makes the folder and `song` another user's to read, not to write.
  bool ShareWithOthers() {
    if (geteuid() != 0 || access(kNobody[0].c_str(), X_OK) != 0) return false;
    if (chmod(dir.c_str(), 0755) != 0 || chmod(song.c_str(), 0644) != 0)
      return false;
    // The build tree may lie in a folder only its owner enters (a clone in
    // mktemp -d): the messages come from copies the other user may read.
    const std::filesystem::path catalogs = dir + "/catalogs";
    std::error_code failed;
    std::filesystem::copy(VEK_SOURCE_DIR "/catalogs", catalogs, failed);
    if (failed || chmod(catalogs.c_str(), 0755) != 0) return false;
    for (const auto& entry : std::filesystem::directory_iterator(catalogs))
      if (chmod(entry.path().c_str(), 0644) != 0) return false;
    asNobody = {"VEK_CATALOG_PATH=" + catalogs.string()};
    asNobodyVirtual = asNobody;
    asNobodyVirtual.insert(asNobodyVirtual.end(), kVirtual.begin(),
                           kVirtual.end());
    return true;
  }
  std::vector<std::string> asNobody, asNobodyVirtual;
  std::string song, image, mounted;
};

TEST_F(FileAccess, OrdinaryUserPlaysAndInspectsAnotherUsersFile) {
  if (!ShareWithOthers())
    GTEST_SKIP() << "needs root and setpriv to act as another user";
  const Outcome info = vektest::Run({"info", song}, dir, asNobody, {}, kNobody);
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("  Access:     read only\n"), std::string::npos);
  EXPECT_NE(info.out.find("  Playable:   yes\n"), std::string::npos);
  const Outcome play =
      vektest::Run({"play", song}, dir, asNobodyVirtual, {}, kNobody);
  EXPECT_EQ(play.code, 0) << play.err;
  EXPECT_EQ(play.err, "");
  // Recording into it is refused as into any read-only file.
  const Outcome append = vektest::Run({"record", song, "--append", "-d", "0.2"},
                                      dir, asNobodyVirtual, {}, kNobody);
  EXPECT_EQ(append.code, 1);
  EXPECT_EQ(append.err, Report(song, VEKAudioReadOnly, ""));
  // A file that user may not read at all: the system says why.
  ASSERT_EQ(chmod(song.c_str(), 0600), 0);
  const Outcome denied =
      vektest::Run({"play", song}, dir, asNobodyVirtual, {}, kNobody);
  EXPECT_EQ(denied.code, 1);
  EXPECT_EQ(denied.err,
            Report(song, VEKAudioFileOpenFailure, "permission denied"));
  EXPECT_EQ(vektest::ReadText(song), image);
}

TEST_F(FileAccess, ReadOnlyFileSystemPlaysAndRefusesRecordingWithItsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  const std::string ro = Path("ro");
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  if (mount("vekaudio", ro.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here: " << strerror(errno);
  mounted = ro;
  const std::string file = ro + "/song.wav";
  vektest::WriteFile(file, image);
  ASSERT_EQ(
      mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const Outcome play = vektest::Run({"play", file}, dir, kVirtual);
  EXPECT_EQ(play.code, 0) << play.err;
  const Outcome record =
      vektest::Run({"record", file, "-d", "0.2"}, dir, kVirtual);
  EXPECT_EQ(record.code, 1);
  EXPECT_EQ(record.err,
            Report(file, VEKAudioFileCreateFailure, "read-only file system"));
  EXPECT_EQ(vektest::ReadText(file), image);
}

TEST_F(FileAccess, FileThatIsPlayingCanBePlayedAndInspectedButNotRecorded) {
  // Real time: the first player holds the file for a minute, longer than
  // anything here takes however loaded the machine.
  image = vektest::WavFile(8000, 16, 1, vektest::Samples(8000 * 2 * 60, 5));
  vektest::WriteFile(song, image);
  vektest::Program player({"play", song}, dir, {"VEK_WAVE_BACKEND=virtual"});
  ASSERT_TRUE(player.Started());
  // The probe below opens for writing first: one that came while the
  // player was opening would leave the player a reader beside it, and the
  // file never held. So it waits until the player has the file open.
  const auto opened = [&] {
    const std::string fds = "/proc/" + std::to_string(player.Pid()) + "/fd";
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(fds, ec))
      if (std::filesystem::equivalent(fd.path(), song, ec)) return true;
    return false;
  };
  ASSERT_TRUE(vektest::WaitFor(opened, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto held = [&] {
    VEKMMediaAudioStream probe;
    return probe.Open(VEKString(song)) == 0 && probe.IsReadOnly() != 0;
  };
  ASSERT_TRUE(vektest::WaitFor(held, 10));
  const std::string out = Path("second");
  std::filesystem::create_directory(out);
  const Outcome info = vektest::Run({"info", song}, out);
  EXPECT_EQ(info.code, 0) << info.err;
  const Outcome second = vektest::Run({"play", song}, out, kVirtual);
  EXPECT_EQ(second.code, 0) << second.err;
  const Outcome append =
      vektest::Run({"record", song, "--append", "-d", "0.2"}, out, kVirtual);
  EXPECT_EQ(append.err, Report(song, VEKAudioReadOnly, ""));
  const Outcome replace =
      vektest::Run({"record", song, "-d", "0.2"}, out, kVirtual);
  EXPECT_EQ(replace.code, 1);
  EXPECT_NE(replace.err.find(": error 3: "), std::string::npos) << replace.err;
  // All of it while the first one played.
  EXPECT_TRUE(held());
  player.Signal(SIGTERM);
  player.Wait();
  EXPECT_EQ(vektest::ReadText(song), image);
}

TEST_F(FileAccess, FailedRecordingLeavesTheFileItWouldReplace) {
  struct Case {
    const char* what;
    std::vector<std::string> options, env;
  };
  const Case cases[] = {
      {"unknown device", {"-D", "vek_no_such_pcm"}, {"VEK_WAVE_BACKEND=alsa"}},
      {"no sound server",
       {},
       {"VEK_WAVE_BACKEND=pulse", "PULSE_SERVER=unix:/nonexistent/native"}},
      {"1000 channels", {"-c", "1000"}, {"VEK_WAVE_BACKEND=alsa"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"record", song, "-d", "0.5"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome o = vektest::Run(args, dir, c.env);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_EQ(vektest::ReadText(song), image);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"song.wav"});
  }
  // One that records replaces it.
  const Outcome o =
      vektest::Run({"record", song, "-d", "0.25", "-r", "8000"}, dir, kVirtual);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(vektest::ReadText(song).size(), 44u + 2u * 2000u);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"song.wav"});
}

TEST_F(FileAccess, AppendOrAtOnAMissingFileCreatesIt) {
  for (const std::vector<std::string>& where :
       {std::vector<std::string>{"--append"},
        std::vector<std::string>{"--at", "0", "-r", "8000"}}) {
    SCOPED_TRACE(where[0]);
    const std::string file = Path("new" + where[0] + ".wav");
    std::vector<std::string> args = {"record", file, "-d", "0.5"};
    args.insert(args.end(), where.begin(), where.end());
    const Outcome o = vektest::Run(args, dir, kVirtual);
    EXPECT_EQ(o.code, 0) << o.err;
    const vektest::SoundFile sound = vektest::ReadSound(file);
    EXPECT_EQ(sound.rate, where.size() > 2 ? 8000 : 22050);
    EXPECT_EQ(sound.frames, sound.rate / 2);
  }
  // A time past the end of nothing is a usage error, and makes no file.
  const Outcome late =
      vektest::Run({"record", Path("late.wav"), "--at", "1"}, dir, kVirtual);
  EXPECT_EQ(late.code, 2);
  EXPECT_FALSE(std::filesystem::exists(Path("late.wav")));
}

TEST_F(FileAccess, RefusalsNameTheSystemsReasonAndInfoSaysWhatAFileIs) {
  ASSERT_EQ(mkdir(Path("folder.wav").c_str(), 0755), 0);
  vektest::WriteFile(Path("notes.wav"), "a text, not a sound\n");
  const std::string longName = Path(std::string(300, 'n') + ".wav");
  struct Case {
    std::string file, reason, type;
    VEKAudioResult code;
  };
  const Case cases[] = {
      {Path("missing.wav"), "no such file or directory", "no such file",
       VEKAudioFileOpenFailure},
      {Path("folder.wav"), "is a directory", "directory",
       VEKAudioFileOpenFailure},
      {longName, "file name too long", "file name too long",
       VEKAudioFileOpenFailure},
      {Path("notes.wav"), "", "text", VEKAudioNotAWavFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome play = vektest::Run({"play", c.file}, dir, kVirtual);
    EXPECT_EQ(play.code, 1);
    EXPECT_EQ(play.err, Report(c.file, c.code, c.reason));
    const Outcome info = vektest::Run({"info", c.file}, dir);
    EXPECT_EQ(info.code, 1);
    EXPECT_EQ(info.err, Report(c.file, c.code, c.reason));
    EXPECT_NE(info.out.find("  Type:       " + c.type + "\n"),
              std::string::npos)
        << info.out;
    const Outcome json = vektest::Run({"info", "--json", c.file}, dir);
    EXPECT_NE(json.out.find("\"type\":\"" + c.type + "\""), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"reason\":\"" + c.reason + "\""),
              std::string::npos)
        << json.out;
  }
  EXPECT_NE(vektest::Run({"info", song}, dir).out.find("  Type:       WAV\n"),
            std::string::npos);
}

}  // namespace
