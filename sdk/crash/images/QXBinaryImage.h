#pragma once

// The table of loaded images in the writable context, and its crash-time lookup.
//
// Crash-time contract for the lookups: async-signal-safe, no heap, no lock, no stdio. The
// table is read without locks while the loader's callbacks may write it, and a slot emptied
// by an unload is taken by a later load: a writer claims the slot by a compare-and-swap that
// makes its change count odd and makes it even again once every field is stored, and a
// reader passes by a slot whose count is odd or moved while it read, so it never pairs one
// image's base with another's size. The writer may be the thread the signal interrupted, so
// a reader never waits for a slot.

#include <link.h>

#include <cstdint>
#include <string>

#include "platform/loader/Loader.h"
#include "sdk/core/TRNMachO.h"
#include "sdk/crash/context/QXBinaryImageNode.h"
#include "sdk/crash/context/QXFile.h"

namespace wv {

// Copies out the first node with base <= address < base + size. False for an out pointer
// below 4096, an address of 0 or a context that is not initialised.
bool QXBinaryImageSafeFindImageForAddress(uintptr_t address, QXBinaryImageNode* node);

// Crash time: adds to the table, and to the run's "binary_images.qxrecord", the images in the
// loader's own list that the table lacks. The loader is told of nothing before the program's
// dlopen returns, and a crash may come earlier: in the constructor of the library being
// loaded, or while another thread is inside dlopen. The list is read through the kernel, as
// the loader may be changing it. Returns how many images were added.
// A library that binds its own calls (RTLD_DEEPBIND) opens and closes its plug-ins behind the
// program's dlopen and dlclose, so the table may still hold an image that is gone: a slot
// whose base is no longer mapped, or that overlaps a listed image it is not (by base, size and
// identity), is freed and an unload line written for it, ahead of the load line of the image
// that took its place.
// The loader callbacks' lines reach the record on the binary-images queue, which may not have
// run before the crash: the unload lines still waiting are written here, and so is the load
// line of each image the table holds whose line still waits.
uint32_t QXBinaryImageSafeAddUnreportedImages();

// The node's unwind-information address is a real one (4096 or more).
bool QXBinaryImageHasCompactUnwindInfo(const QXBinaryImageNode* node);

// The node of an ELF object the loader reports (not at crash time): base at the ELF header,
// size to the end of the last executable segment, `.eh_frame_hdr` from PT_GNU_EH_FRAME and
// `.eh_frame` from the header's own pointer. False when the object has no executable segment
// or its header is not mapped.
bool QXBinaryImageNodeFromProgramHeaders(const dl_phdr_info* info, QXBinaryImageNode* node);

// What is known of one image beyond its node. Not crash-time: filled and written on the
// loader's thread and the binary-images queue. The UUID is the GNU build-id in hexadecimal
// (40 characters for a sha1 build-id), "" for an image without one; encrypted is always 0
// and the versions come from the ABI-tag note (minimum) or stay 0.0.0 (built), as ELF has no
// more.
struct QXBinaryImageDetails {
    std::string path;
    char uuid[65];
    uint8_t encrypted;
    TRNVersionTriple builtSDK;
    TRNVersionTriple minimumSDK;
    uint16_t machine;
    QXBinaryImageNode node;  // text base and size, and the unwind sections
    uint64_t slide;
};

// Past this many bytes, "binary_images.qxrecord" is written anew on the binary-images queue
// from the images still loaded (or once it is twice the size of the last such rewrite, when
// the loaded images alone come near the budget): a run that keeps opening and closing a
// library would otherwise grow it past what the next launch reads.
inline constexpr uint64_t kQXBinaryImagesRecordBudget = 256 * 1024;

// Clears the table, starts "binary_images.qxrecord" anew and registers with the loader, whose
// first report (every image already loaded) is written while the file stays open.
void QXBinaryImageInit();
void QXBinaryImageAddedCallback(const LoadedImage& image);
void QXBinaryImageRemovedCallback(const LoadedImage& image);
// Claims a free slot for a load, or frees the slot of an unload, then queues the record line.
// False when the table had no slot for it; the line is written all the same, and the first
// such image of a run (only the first) is named in the SDK log.
bool QXBinaryImageStoreNode(bool added, const LoadedImage& image);

// One entry of the loader's list as an image; the first entry (the executable, which the
// loader reports without a name) takes its path from /proc/self/exe.
LoadedImage QXBinaryImageLoadedImageOf(const dl_phdr_info* info, bool first);
// From the program headers of a loaded image; false when it has no executable segment.
bool QXBinaryImageFillInImageDetails(const LoadedImage& image, QXBinaryImageDetails* details);
// The first loaded image whose UUID text equals `uuid`.
bool QXBinaryImageFindImageForUUID(const char* uuid, QXBinaryImageDetails* details);
// `uuid`, `base`, `size`.
void QXBinaryImageRecordDetails(QXFile* file, const QXBinaryImageDetails& details);
// The `executable` section of the run's metadata. Always true.
bool QXBinaryImageRecordMainImage(QXFile* file);

}  // namespace wv
