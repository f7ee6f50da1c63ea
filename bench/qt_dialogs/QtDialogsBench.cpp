// CPU and memory of playing a file with the player dialog open in a real
// window, next to a plain Qt Multimedia player window and to playing it
// without any window, measured side by side in one run.
//
//   qt_dialogs_bench [SECONDS] [ROUNDS]   needs DISPLAY and a sound device
//
// Sides, each in a child process of its own (this program in another mode),
// all on the same generated files and the same default device, alternating
// within every round:
//   - "window": the player dialog shown through the Qt view, Play pressed,
//     until the dialog's buttons report the end of playback;
//   - "qt multimedia": the peer, a window as plain as Qt Multimedia makes
//     one: QMediaPlayer with a QAudioOutput, a QSlider following the
//     position, Play, Pause and Stop buttons and a position label, played
//     until the player reports the end of the media (built where Qt 6
//     Multimedia is installed);
//   - "plain":  the same file played by a stream, no window toolkit loaded;
//   - "vekaudio play", when that program is built beside this one.
// Every side plays a short file (a third of SECONDS) and a long one
// (SECONDS). The CPU figure per audio second is the growth of the whole
// process's CPU time (user + system, from the kernel) from the short file to
// the long one, divided by the extra audio: start-up and shutdown, which do
// not grow with the audio, drop out, and the sides compare by what playing
// costs. Memory is the child's peak resident set (VmHWM), sampled while it
// plays the long file. Medians over ROUNDS rounds (default 5); ratios of
// the window against the Qt Multimedia window and against `vekaudio play`.
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#ifdef VEK_BENCH_QT_MULTIMEDIA
#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#endif
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../ChildMemory.h"
#include "DialogCommandsHost.h"
#include "VEKDlgDialog.h"
#include "VEKDlgModel.h"
#include "VEKDlgPushButton.h"
#include "VEKMMediaAudioStream.h"
#include "VEKQtView.h"

namespace {

double CpuSeconds(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void WriteTone(const std::string& path, double seconds) {
  const std::uint32_t rate = 44100, channels = 2, frames = seconds * rate;
  const std::uint32_t bytes = frames * channels * 2;
  std::vector<unsigned char> out;
  auto put = [&out](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto tag = [&out](const char* t) { out.insert(out.end(), t, t + 4); };
  tag("RIFF");
  put(36 + bytes, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * 2, 4);
  put(channels * 2, 2);
  put(16, 2);
  tag("data");
  put(bytes, 4);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const auto s =
        static_cast<std::uint32_t>(std::lround(3000 * std::sin(f * 0.0627)));
    put(s & 0xffff, 2);
    put(s & 0xffff, 2);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()),
             static_cast<std::streamsize>(out.size()));
}

// Child modes print "<cpu while playing>" on standard output; the window
// adds its main (Qt) thread's share of it.
int RunPlain(const char* path) {
  VEKMMediaAudioStream stream;
  if (stream.Open(VEKString(path)) != 0) return 1;
  static std::atomic<bool> ended{false};
  stream.NotifyEndOfPlayback([](void*) { ended.store(true); }, nullptr);
  const double start = CpuSeconds();
  if (stream.Play() != 0) return 1;
  while (!ended.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::printf("%.6f\n", CpuSeconds() - start);
  stream.Close();
  return 0;
}

int RunWindow(int argc, char** argv, const char* path) {
  VEKQtView::PrepareApplication();  // as vekaudio-dialogs does
  QApplication app(argc, argv);
  VEKQtView view;
  vekaudio::DialogHost host([] { QCoreApplication::quit(); });
  std::string error;
  VEKDlgDialog* dialog = host.Open("player", path, error);
  if (dialog == nullptr) return 1;
  auto* play = VEKDlgModel::Find<VEKDlgPushButton>(dialog, "Play");
  double start = 0, startMain = 0;
  bool pressed = false;
  const int listener = VEKDlgModel::AddChangeListener(
      [&](VEKDialog* window, const char* property) {
        if (window == play && pressed &&
            std::strcmp(property, "sensitivity") == 0 &&
            play->GetSensitivity() == VEKSensitive) {
          std::printf("%.6f %.6f\n", CpuSeconds() - start,
                      CpuSeconds(RUSAGE_THREAD) - startMain);
          dialog->RequestDelayedDestruction();
        }
      });
  // Pressed once the window is on screen and its first paint and font
  // loading are done: the figure is the cost of playing with it open.
  QTimer::singleShot(700, &app, [&] {
    start = CpuSeconds();
    startMain = CpuSeconds(RUSAGE_THREAD);
    pressed = true;
    VEKDlgModel::Press(play);
  });
  QApplication::exec();
  VEKDlgModel::RemoveChangeListener(listener);
  return 0;
}

#ifdef VEK_BENCH_QT_MULTIMEDIA
// The peer: the player window an application writes with Qt Multimedia.
int RunQtMultimedia(int argc, char** argv, const char* path) {
  // Debian ships Qt's FFmpeg backend beside the GStreamer one, which plays
  // nothing without GStreamer plugins that nothing here installs.
  setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Qt Multimedia player");
  auto* layout = new QVBoxLayout(&window);
  auto* buttons = new QHBoxLayout;
  auto* play = new QPushButton("Play");
  auto* pause = new QPushButton("Pause");
  auto* stop = new QPushButton("Stop");
  for (QPushButton* button : {play, pause, stop}) buttons->addWidget(button);
  layout->addLayout(buttons);
  auto* slider = new QSlider(Qt::Horizontal);
  auto* position = new QLabel("0.000");
  layout->addWidget(slider);
  layout->addWidget(position);
  QMediaPlayer player;
  QAudioOutput output;
  player.setAudioOutput(&output);
  QObject::connect(play, &QPushButton::clicked, &player, &QMediaPlayer::play);
  QObject::connect(pause, &QPushButton::clicked, &player, &QMediaPlayer::pause);
  QObject::connect(stop, &QPushButton::clicked, &player, &QMediaPlayer::stop);
  QObject::connect(slider, &QSlider::sliderMoved, &player,
                   &QMediaPlayer::setPosition);
  QObject::connect(&player, &QMediaPlayer::durationChanged, slider,
                   [slider](qint64 ms) { slider->setRange(0, int(ms)); });
  QObject::connect(&player, &QMediaPlayer::positionChanged, slider,
                   [slider, position](qint64 ms) {
                     slider->setValue(int(ms));
                     position->setText(QString::number(ms / 1000.0, 'f', 3));
                   });
  double start = 0, startMain = 0;
  bool pressed = false;
  int status = 0;
  QObject::connect(&player, &QMediaPlayer::errorOccurred, &app,
                   [&](QMediaPlayer::Error, const QString& text) {
                     std::fprintf(stderr, "qt multimedia: %s\n",
                                  qPrintable(text));
                     status = 1;
                     QCoreApplication::quit();
                   });
  QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &app,
                   [&](QMediaPlayer::MediaStatus media) {
                     if (media != QMediaPlayer::EndOfMedia || !pressed) return;
                     std::printf("%.6f %.6f\n", CpuSeconds() - start,
                                 CpuSeconds(RUSAGE_THREAD) - startMain);
                     QCoreApplication::quit();
                   });
  player.setSource(QUrl::fromLocalFile(QString::fromLocal8Bit(path)));
  window.show();
  // As the window side: pressed once the window is on screen.
  QTimer::singleShot(700, &app, [&] {
    start = CpuSeconds();
    startMain = CpuSeconds(RUSAGE_THREAD);
    pressed = true;
    play->click();
  });
  QApplication::exec();
  return status;
}
#endif

using vekbench::PeakRssKb;

struct Sample {
  double playing = -1;  // from the child; -1 when it cannot tell
  double main = -1;     // the child's main thread while playing, if told
  double total = 0;     // the whole child process, from the kernel
  long peakRssKb = 0;   // the child's own peak resident set
};

bool RunChild(const std::vector<std::string>& args, Sample& sample) {
  int out[2];
  if (pipe(out) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  // Read in short waits, sampling the child's memory in between.
  for (;;) {
    pollfd ready{out[0], POLLIN, 0};
    sample.peakRssKb = std::max(sample.peakRssKb, PeakRssKb(pid));
    if (poll(&ready, 1, 20) <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  sample.total = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!text.empty()) {
    char* rest = nullptr;
    sample.playing = std::strtod(text.c_str(), &rest);
    if (rest != nullptr && *rest == ' ') sample.main = std::atof(rest);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string SelfPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n))
               : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--plain") == 0)
    return RunPlain(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--window") == 0)
    return RunWindow(argc, argv, argv[2]);
#ifdef VEK_BENCH_QT_MULTIMEDIA
  if (argc == 3 && std::strcmp(argv[1], "--qt-multimedia") == 0)
    return RunQtMultimedia(argc, argv, argv[2]);
#endif
  const double longSeconds = argc > 1 ? std::atof(argv[1]) : 9.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (!(longSeconds >= 1.5 && longSeconds <= 600) || rounds < 1 ||
      rounds > 50) {
    std::fprintf(stderr,
                 "usage: qt_dialogs_bench [SECONDS 1.5..600] "
                 "[ROUNDS 1..50]\n");
    return 2;
  }
  const double shortSeconds = longSeconds / 3;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr,
                 "qt_dialogs_bench: needs DISPLAY (scripts/xvfb.sh start)\n");
    return 2;
  }
  const std::string self = SelfPath();
  const std::string dir = self.substr(0, self.rfind('/'));
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vek-qt-bench-XXXXXX").string();
  char* scratch = mkdtemp(pattern.data());
  if (scratch == nullptr) return 2;
  const std::string shortFile = std::string(scratch) + "/short.wav";
  const std::string longFile = std::string(scratch) + "/long.wav";
  WriteTone(shortFile, shortSeconds);
  WriteTone(longFile, longSeconds);

  struct Side {
    const char* name;
    std::vector<std::string> args;  // the file is appended
    std::vector<double> growth;     // CPU s per extra audio s, per round
    std::vector<double> whole;      // long file: CPU s per audio s
    std::vector<double> playing;    // long file, as the child measured it
    std::vector<double> main;       // long file, the main thread's share
    std::vector<double> peakMb;     // long file: peak resident set, MB
  };
  std::vector<Side> sides;
  sides.push_back({"window", {self, "--window"}, {}, {}, {}, {}, {}});
#ifdef VEK_BENCH_QT_MULTIMEDIA
  sides.push_back(
      {"qt multimedia", {self, "--qt-multimedia"}, {}, {}, {}, {}, {}});
#endif
  sides.push_back({"plain", {self, "--plain"}, {}, {}, {}, {}, {}});
  if (access((dir + "/vekaudio").c_str(), X_OK) == 0)
    sides.push_back(
        {"vekaudio play", {dir + "/vekaudio", "play"}, {}, {}, {}, {}, {}});
  bool ok = true;
  for (int round = 0; round < rounds; ++round) {
    for (Side& side : sides) {
      Sample samples[2];
      const std::string* files[2] = {&shortFile, &longFile};
      bool sideOk = true;
      for (int i = 0; i < 2; ++i) {
        std::vector<std::string> args = side.args;
        args.push_back(*files[i]);
        if (!RunChild(args, samples[i])) sideOk = false;
      }
      if (!sideOk) {
        std::fprintf(stderr, "qt_dialogs_bench: %s failed\n", side.name);
        ok = false;
        continue;
      }
      side.growth.push_back((samples[1].total - samples[0].total) /
                            (longSeconds - shortSeconds));
      side.whole.push_back(samples[1].total / longSeconds);
      side.peakMb.push_back(samples[1].peakRssKb / 1024.0);
      if (samples[1].playing >= 0)
        side.playing.push_back(samples[1].playing / longSeconds);
      if (samples[1].main >= 0)
        side.main.push_back(samples[1].main / longSeconds);
    }
  }
  std::remove(shortFile.c_str());
  std::remove(longFile.c_str());
  rmdir(scratch);
  std::printf(
      "%.1f s and %.1f s files, median of %d rounds; CPU ms per audio "
      "second, peak RSS in MB\n",
      shortSeconds, longSeconds, rounds);
  std::printf("%-14s %10s %10s %10s %12s %10s\n", "side", "growth", "process",
              "playing", "main thread", "peak RSS");
  const auto find = [&sides](const char* name) -> const Side* {
    for (const Side& side : sides) {
      if (std::strcmp(side.name, name) == 0 && !side.growth.empty())
        return &side;
    }
    return nullptr;
  };
  for (const Side& side : sides) {
    if (side.growth.empty()) continue;
    std::printf("%-14s %10.2f %10.2f", side.name, Median(side.growth) * 1000,
                Median(side.whole) * 1000);
    for (const std::vector<double>* column : {&side.playing, &side.main}) {
      if (column->empty()) {
        std::printf(" %*s", column == &side.main ? 12 : 10, "-");
      } else {
        std::printf(" %*.2f", column == &side.main ? 12 : 10,
                    Median(*column) * 1000);
      }
    }
    std::printf(" %10.1f\n", Median(side.peakMb));
  }
  const Side* window = find("window");
  const auto ratios = [window](const Side* peer) {
    if (window == nullptr || peer == nullptr) return;
    if (Median(peer->growth) > 0)
      std::printf("ratio window/%s CPU (growth): %.2f\n", peer->name,
                  Median(window->growth) / Median(peer->growth));
    if (Median(peer->whole) > 0)
      std::printf("ratio window/%s CPU (whole process, long file): %.2f\n",
                  peer->name, Median(window->whole) / Median(peer->whole));
    if (Median(peer->peakMb) > 0)
      std::printf("ratio window/%s peak memory: %.2f\n", peer->name,
                  Median(window->peakMb) / Median(peer->peakMb));
  };
  ratios(find("qt multimedia"));
  ratios(find("vekaudio play"));
  const Side* plain = find("plain");
  if (window != nullptr && plain != nullptr && Median(plain->playing) > 0) {
    std::printf("ratio window/plain CPU while playing: %.2f\n",
                Median(window->playing) / Median(plain->playing));
  }
#ifndef VEK_BENCH_QT_MULTIMEDIA
  std::printf(
      "(no Qt Multimedia at build time: the peer window is left out)\n");
#endif
  return ok ? 0 : 1;
}
