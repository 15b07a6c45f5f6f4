// The single-instance frame reader on any bytes, fed as the running instance
// reads a second launch's connection: in pieces as they arrive, until the
// message is done or refused. However the bytes are cut, a message it
// accepts is exactly the bytes read so far (encoding it again gives them back
// byte for byte), lies within the limits, and is the message a reader fed
// the same bytes at once accepts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/instance_message.hpp"

namespace {

using fw::platform::InstanceMessage;
using fw::platform::InstanceMessageReader;

struct Outcome {
  bool done = false;
  bool refused = false;
  size_t consumed = 0;  // bytes fed before the reader was done or refused
  InstanceMessage message;
};

// Feeds `stream` in pieces of the given sizes (cycled), stopping as the
// listener does once the reader is done or refuses.
Outcome read(std::string_view stream, const std::string& piece_sizes) {
  InstanceMessageReader reader;
  Outcome out;
  size_t turn = 0;
  while (out.consumed < stream.size() && !reader.done()) {
    size_t piece = piece_sizes.empty()
                       ? stream.size()
                       : 1 + static_cast<unsigned char>(piece_sizes[turn++ % piece_sizes.size()]);
    piece = std::min(piece, stream.size() - out.consumed);
    const bool ok = reader.feed(stream.substr(out.consumed, piece));
    out.consumed += piece;
    if (!ok) {
      FUZZ_CHECK(!reader.error().empty());
      out.refused = true;
      return out;
    }
    FUZZ_CHECK(reader.error().empty());
  }
  out.done = reader.done();
  if (out.done) out.message = reader.take();
  return out;
}

void check_accepted(const Outcome& out, std::string_view stream) {
  FUZZ_CHECK(out.message.args.size() <= fw::platform::MAX_INSTANCE_ARGS);
  const auto encoded = fw::platform::encode_instance_message(out.message);
  FUZZ_CHECK(encoded.ok());
  FUZZ_CHECK(*encoded == stream.substr(0, out.consumed));
  FUZZ_CHECK(encoded->size() <= fw::platform::MAX_INSTANCE_MESSAGE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string piece_sizes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 8));
  const std::string stream = in.ConsumeRemainingBytesAsString();

  const Outcome whole = read(stream, "");
  const Outcome pieces = read(stream, piece_sizes);
  if (whole.done) {
    // At once, every byte was read: a message is accepted only when it
    // ends exactly where the bytes do.
    FUZZ_CHECK(whole.consumed == stream.size());
    check_accepted(whole, stream);
  }
  if (pieces.done) {
    check_accepted(pieces, stream);
    // A piece that ended exactly with the message leaves the rest unread;
    // fed at once, those bytes after its end refuse it.
    FUZZ_CHECK(whole.done == (pieces.consumed == stream.size()));
    if (whole.done) {
      FUZZ_CHECK(whole.message.args == pieces.message.args);
      FUZZ_CHECK(whole.message.cwd == pieces.message.cwd);
    }
  } else if (pieces.refused) {
    FUZZ_CHECK(!whole.done);
  } else {
    // Neither done nor refused: the bytes ended inside the message.
    FUZZ_CHECK(pieces.consumed == stream.size() && !whole.done && !whole.refused);
  }
  return 0;
}
