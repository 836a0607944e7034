// Clipboard images between the two computers over the file service: the
// host's side of "clipimg" (give the clipboard image) and "clipimgput"
// (take the viewer's image).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/linereader.h"
#include "base/net.h"
#include "node/clip/board.h"
#include "node/clip/memory.h"
#include "node/files/server.h"
#include "node/hostenv.h"

namespace node {

// "clipimg": one reply line with the image's size, then its PNG bytes; size 0
// and nothing else when there is nothing to give (no board, this program's
// own promise, no image, over this host's limit, bytes not held). board may
// be null; the image is read through images.
void ServeClipImage(HostEnv& env, const std::shared_ptr<Board>& board, ImageCache& images,
                    ReplyWriter& replies, base::Conn& stream);

// "clipimgput" of size bytes: refuses a size out of bounds or a missing
// board, else answers the go-ahead, reads all the bytes from in and puts
// them on the clipboard (noted in placed first, so the watcher never
// announces them). The closing line is {"ok":true} or the error. board may
// be null.
void AcceptClipImage(const std::shared_ptr<Board>& board, PlacedImage& placed, ReplyWriter& replies,
                     base::LineReader& in, std::int64_t size, const Translator& translate = {});

// The file service's two clipboard hooks over board (which may be null),
// sharing memory with the host's other readers of board; memory must outlive
// the service.
void WireClipImage(Files& files, std::shared_ptr<Board> board, ClipMemory& memory);

}  // namespace node
