// A Qt application on a private Xvfb for one test: the test's body runs on a
// thread of its own while this thread runs Qt's event loop, as the program
// does (the clipboard is served from the Qt thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/mainthread.h"
#include "clip/qtboard.h"
#include "support/xvfb.h"

namespace cliptest {

// Runs body(board, display) with a board over a fresh display's clipboard.
// A display, Qt or board that does not come up fails the test. onQtThread,
// when set, runs on the thread that serves the clipboard once the board is
// open (a test moves it into a network namespace there).
void RunOnBoard(const std::function<void(std::shared_ptr<clip::QtBoard>, const std::string&)>& body,
                const std::function<void()>& onQtThread = {});

// The Qt thread of the RunOnBoard under way, for a body that opens a board
// of its own.
base::MainThread& QtThread();

// A small PNG (w×h, a pattern seeded by seed), and the same pixels as TIFF.
std::string TestPng(int w, int h, int seed);
std::string TestTiff(int w, int h, int seed);
// A JPEG of the same picture.
std::string TestJpeg(int w, int h, int seed);
// The decoded pixels of an image (any format Qt reads) as 32-bit ARGB rows;
// empty when it does not decode.
std::vector<std::uint32_t> Pixels(const std::string& image);

inline std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}
inline std::string Str(const std::vector<std::uint8_t>& v) {
    return {v.begin(), v.end()};
}

}  // namespace cliptest
