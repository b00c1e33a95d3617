#pragma once

namespace wv {

// Qt ends a program whose display cannot be reached, or whose platform plugin is missing, with
// abort() and a message that blames the installation. Between begin() and end() (around the
// making of the application object) the platform layer's warnings are held back: if Qt gives
// up, the program says the cause in one line on the standard error and exits with status 1;
// otherwise end() passes the held warnings on as they came.
class PlatformStart {
  public:
    static void begin();
    static void end();
};

}  // namespace wv
