#pragma once

#include <cstdint>
#include <memory>

#include "sdk/crash/report/QXSymbolResolver.h"
#include "sdk/crash/report/QXThreadArrayOperation.h"

namespace wv {

// Resolves the frames with the resolver; a frame it cannot place keeps only its address.
//
// An address is resolved at its first kNamedPlacesPerAddress places in a thread only, and
// left unresolved at any later one: its name is that of its earlier places. A record written
// before the walk stopped at a loop of saved frame pointers can hold the unwinder's frame cap,
// hundreds of thousands of frames through a few addresses; resolved at every place, it held the
// start for seconds and made a companion file larger than the packager reads, so the report went
// out with no names for any thread. An ordinary stack (single-function recursion is already cut
// short at crash time) has no address that often.
class QXSymbolicationOperation : public QXThreadArrayOperation {
  public:
    static constexpr uint32_t kNamedPlacesPerAddress = 1000;

    QXSymbolicationOperation(std::shared_ptr<QXThreadArray> threadArray,
                             std::shared_ptr<QXSymbolResolver> symbolResolver)
        : QXThreadArrayOperation(std::move(threadArray)),
          symbolResolver_(std::move(symbolResolver)) {}

    const std::shared_ptr<QXSymbolResolver>& symbolResolver() const { return symbolResolver_; }
    void main() override;

  private:
    std::shared_ptr<QXSymbolResolver> symbolResolver_;
};

}  // namespace wv
