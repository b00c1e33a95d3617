#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

struct _FcConfig;

namespace wv {

// The system's font configuration, read on a thread of its own. The first text the start
// measures would otherwise read and parse every configuration file of the font library on
// the main thread first, a few milliseconds before the window can be built; begun at the top
// of the program, that work is usually done by then.
//
// Usually, not always: on a busy or single-core machine, or with the files not yet in the
// page cache, the reading thread may still be at it when the first text is laid out. The font
// library then reads everything a second time for the caller and throws one of the two
// configurations away. Whoever is about to use fonts first waits for the reading begun
// instead, which never takes longer than reading again.
class FontConfiguration {
  public:
    // The program's one configuration, read with the font library.
    static FontConfiguration& shared();

    // Reads with `read` (in tests, something other than the font library).
    explicit FontConfiguration(std::function<void()> read);
    // Waits for a reading in progress: its thread uses the object.
    ~FontConfiguration();
    FontConfiguration(const FontConfiguration&) = delete;
    FontConfiguration& operator=(const FontConfiguration&) = delete;

    // Begins the reading on a thread of its own; once only, later calls do nothing.
    void startReading();
    // Returns once the reading begun has ended; at once if none was begun.
    void awaitReading();
    // Whether `config` (read from `file`) found any font; if not, says so on the system log,
    // naming the file.
    static bool sayWhenNoFont(_FcConfig* config, const std::string& file);

  private:
    std::function<void()> read_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool started_ = false, reading_ = false;
};

}  // namespace wv
