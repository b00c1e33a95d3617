/*
 * Gives each test its own crash context: it keeps the global read-only and writable context
 * pointers it finds and installs freshly built ones, then restores the kept pointers when
 * destroyed. reload fills the binary-image slots from the loader's program headers through add,
 * which takes the first free slot. Tests call clear and then add to lay out a table by hand.
 */
#include "sdk/crash/images/testing/QXTestImageTable.h"

#include <link.h>
#include <unistd.h>

#include <cstring>

#include "sdk/crash/images/QXBinaryImage.h"

namespace wv::test {

QXTestImageTable::QXTestImageTable(std::string logPath)
    : logPath_(std::move(logPath)),
      context_(std::make_unique<QXReadOnlyContext>()),
      writable_(std::make_unique<QXWritableContext>()),
      previous_(qxContext),
      previousWritable_(qxWritableContext) {
    context_->initialized = 1;
    // An empty path is stored as null rather than as a pointer to an empty string.
    context_->logPath = logPath_.empty() ? nullptr : logPath_.c_str();
    // A descriptor of -1 marks the file as not open, and the destructor closes the log only when
    // the descriptor is 0 or above.
    writable_->logDescriptor = -1;
    writable_->logMinimumLevel = 1;
    writable_->binaryImagesFile.descriptor = -1;
    writable_->keptMetadata.descriptor = -1;
    writable_->keptBinaryImages.descriptor = -1;
    // The previous pointers were read in the initializer list, so they still hold the caller's
    // contexts when these lines replace them.
    qxContext = context_.get();
    qxWritableContext = writable_.get();
    reload();
}

QXTestImageTable::~QXTestImageTable() {
    if (writable_->logDescriptor >= 0) close(writable_->logDescriptor);
    QXFileUnpin(writable_->logPin);
    qxContext = previous_;
    qxWritableContext = previousWritable_;
}

void QXTestImageTable::clear() {
    // Zeroing also resets every change count, so no slot reads as mid-rewrite.
    memset(writable_->binaryImages, 0, sizeof(writable_->binaryImages));
    memset(writable_->binaryImageSequences, 0, sizeof(writable_->binaryImageSequences));
}

bool QXTestImageTable::add(const QXBinaryImageNode& node) {
    for (auto& slot : writable_->binaryImages) {
        // A base of 0 marks a free slot, so a node whose base is 0 is stored but looks free to the
        // next add.
        if (slot.baseAddress == 0) {
            slot = node;
            return true;
        }
    }
    // The table is full; reload ignores this, so images past the last slot are dropped.
    return false;
}

void QXTestImageTable::reload() {
    clear();
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* self) {
            QXBinaryImageNode node;
            if (QXBinaryImageNodeFromProgramHeaders(info, &node)) {
                static_cast<QXTestImageTable*>(self)->add(node);
            }
            // Returning 0 keeps dl_iterate_phdr walking through every loaded object.
            return 0;
        },
        this);
}

}  // namespace wv::test
