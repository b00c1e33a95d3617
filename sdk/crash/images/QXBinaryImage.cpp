#include "sdk/crash/images/QXBinaryImage.h"

#include <elf.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXDataParsing.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/context/QXUtility.h"
#include "platform/dispatch/SerialQueue.h"
#include "sdk/core/TRNElf.h"

namespace wv {

bool QXBinaryImageSafeFindImageForAddress(uintptr_t address, QXBinaryImageNode* node) {
    if (!QXIsValidPointer(node) || address == 0 || !QXContextIsInitialized()) return false;
    if (!QXIsValidPointer(qxWritableContext)) return false;
    for (uint32_t i = 0; i < kQXBinaryImageNodeCount; ++i) {
        const QXBinaryImageNode* slot = &qxWritableContext->binaryImages[i];
        if (!QXIsValidPointer(slot)) {
            QXLogWarn(
                "Invalid node pointer encountered in context's writable binary image at "
                "index %i\n",
                static_cast<int>(i));
            continue;
        }
        const uint64_t* sequence = &qxWritableContext->binaryImageSequences[i];
        const uint64_t before = __atomic_load_n(sequence, __ATOMIC_ACQUIRE);
        if ((before & 1) != 0) continue;
        const uint64_t base = __atomic_load_n(&slot->baseAddress, __ATOMIC_RELAXED);
        if (base == 0) continue;
        const uint64_t size = __atomic_load_n(&slot->size, __ATOMIC_RELAXED);
        const uint64_t ehFrame = __atomic_load_n(&slot->ehFrame, __ATOMIC_RELAXED);
        const uint64_t unwindInfo = __atomic_load_n(&slot->unwindInfo, __ATOMIC_RELAXED);
        const uint64_t crashInfo = __atomic_load_n(&slot->crashInfo, __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(sequence, __ATOMIC_RELAXED) != before) continue;
        // Written as a difference so a base near the top of the address space cannot wrap.
        if (address >= base && address - base < size) {
            node->baseAddress = base;
            node->size = size;
            node->ehFrame = ehFrame;
            node->unwindInfo = unwindInfo;
            node->crashInfo = crashInfo;
            return true;
        }
    }
    return false;
}

bool QXBinaryImageHasCompactUnwindInfo(const QXBinaryImageNode* node) {
    return QXIsValidPointer(node) && node->unwindInfo >= kQXInvalidAddressLimit;
}

bool QXBinaryImageNodeFromProgramHeaders(const dl_phdr_info* info, QXBinaryImageNode* node) {
    if (info == nullptr || node == nullptr) return false;
    memset(node, 0, sizeof(*node));
    uint64_t header = 0;
    uint64_t executableEnd = 0;
    uint64_t ehFrameHeader = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && ph.p_offset == 0) header = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
            uint64_t end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
            if (end > executableEnd) executableEnd = end;
        }
        if (ph.p_type == PT_GNU_EH_FRAME) ehFrameHeader = info->dlpi_addr + ph.p_vaddr;
    }
    if (header < kQXInvalidAddressLimit || executableEnd <= header) return false;
    node->baseAddress = header;
    node->size = executableEnd - header;
    // `.eh_frame` is left to be read from the header when a crash needs it: reading it here,
    // at every image's load, kept the 64 KB the kernel maps around each header resident for
    // the whole run, about a megabyte over the libraries of a start.
    node->unwindInfo = ehFrameHeader;
    return true;
}

}  // namespace wv

// ---- Tracking the loader's images ----

namespace wv {
namespace {

// The details of every loaded image, so an unload (whose memory is gone by then) can still
// name its path, UUID and range, and whether the table holds it. Touched on the loader's
// thread only.
struct LiveImage {
    QXBinaryImageDetails details;
    bool inTable;
};
std::map<uint64_t, LiveImage>& liveDetails() {
    static auto* details = new std::map<uint64_t, LiveImage>;
    return *details;
}

// Once a run: a full table stays full while a program opens and closes a library again and
// again, and a line for each would push everything else out of the bounded SDK log. Touched
// on the loader's thread only.
bool trackingFailureLogged = false;

// Takes slot `index` for a change when its count is still `seen` (even): false when another
// writer holds it or changed it since. The fence makes a reader that saw any of the stores
// that follow see the count moved when it reads it again.
bool beginSlotChange(uint32_t index, uint64_t seen) {
    uint64_t* sequence = &qxWritableContext->binaryImageSequences[index];
    if ((seen & 1) != 0 || !__atomic_compare_exchange_n(sequence, &seen, seen + 1, false,
                                                        __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
        return false;
    __atomic_thread_fence(__ATOMIC_RELEASE);
    return true;
}

void endSlotChange(uint32_t index, uint64_t seen) {
    __atomic_store_n(&qxWritableContext->binaryImageSequences[index], seen + 2, __ATOMIC_RELEASE);
}

// Which image a slot holds: its build id when it has one (the executable has no name in the
// loader's list at crash time, and the path it was reported under then), else its path; 0
// when neither is known, which matches any image. Safe at crash time.
uint64_t identityOf(const char* buildID, const char* path) {
    const char* text = buildID != nullptr && buildID[0] != '\0' ? buildID : path;
    if (text == nullptr || text[0] == '\0') return 0;
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    hash = (hash ^ uint8_t(text == path ? 'p' : 'b')) * 0x100000001b3ull;
    for (const char* c = text; *c != '\0'; ++c) hash = (hash ^ uint8_t(*c)) * 0x100000001b3ull;
    return hash == 0 ? 1 : hash;
}

// `line` is the number of the slot's queued load line plus one, 0 when it has none.
void storeSlot(uint32_t index, const QXBinaryImageNode& node, uint64_t identity, uint64_t line) {
    QXBinaryImageNode& slot = qxWritableContext->binaryImages[index];
    __atomic_store_n(&qxWritableContext->binaryImageIdentities[index], identity, __ATOMIC_RELAXED);
    __atomic_store_n(&qxWritableContext->binaryImageLines[index], line, __ATOMIC_RELAXED);
    __atomic_store_n(&slot.baseAddress, node.baseAddress, __ATOMIC_RELAXED);
    __atomic_store_n(&slot.size, node.size, __ATOMIC_RELAXED);
    __atomic_store_n(&slot.ehFrame, node.ehFrame, __ATOMIC_RELAXED);
    __atomic_store_n(&slot.unwindInfo, node.unwindInfo, __ATOMIC_RELAXED);
    __atomic_store_n(&slot.crashInfo, node.crashInfo, __ATOMIC_RELAXED);
}

// For an unload, the slot that holds its base with a size. For a load, that slot too when
// there is one (a signal the program lived through may have added the image from the loader's
// list before the loader reported it), else a free one (base 0): a second slot for the image
// would outlive its unload.
bool changeSlotFor(bool added, const QXBinaryImageNode& node, uint64_t identity, uint64_t line) {
    for (int pass = 0; pass < (added ? 2 : 1); ++pass) {
        const bool takeAFreeOne = pass == 1;
        for (uint32_t i = 0; i < kQXBinaryImageNodeCount; ++i) {
            QXBinaryImageNode& slot = qxWritableContext->binaryImages[i];
            const uint64_t seen =
                __atomic_load_n(&qxWritableContext->binaryImageSequences[i], __ATOMIC_ACQUIRE);
            const uint64_t base = __atomic_load_n(&slot.baseAddress, __ATOMIC_RELAXED);
            const bool wanted = takeAFreeOne
                                    ? base == 0
                                    : base == node.baseAddress &&
                                          __atomic_load_n(&slot.size, __ATOMIC_RELAXED) != 0;
            if (!wanted || !beginSlotChange(i, seen)) continue;
            storeSlot(i, added ? node : QXBinaryImageNode{}, added ? identity : 0,
                      added ? line : 0);
            endSlotChange(i, seen);
            return true;
        }
    }
    return false;
}

bool openIfNeeded(QXFile* file, bool* opened) {
    *opened = false;
    if (QXIsValidPointer(qxWritableContext) && QXFileIsOpen(&qxWritableContext->binaryImagesFile)) {
        *file = qxWritableContext->binaryImagesFile;
        return true;
    }
    if (!QXIsValidPointer(qxContext) || qxContext->binaryImagesPath == nullptr ||
        !QXFileInitWithPathMode(file, qxContext->binaryImagesPath, true, false)) {
        QXLogWarn("Error: unable to open binary image log file\n");
        return false;
    }
    *opened = true;
    return true;
}

// What the record names as loaded, with the order of the loads, and the size past which it
// is written anew. Touched on the binary-images queue only, which writes the lines in the
// order the loader reported them, so this follows the file line by line.
struct Recorded {
    std::map<uint64_t, std::pair<uint64_t, QXBinaryImageDetails>> byBase;  // order, details
    uint64_t nextOrder = 0;
    uint64_t rewriteAt = kQXBinaryImagesRecordBudget;
};

Recorded& recorded() {
    static auto* record = new Recorded;
    return *record;
}

void writeIdentity(QXFile* file, const char* uuid, const QXBinaryImageNode& node) {
    QXFileWriteHashEntryString(file, "uuid", uuid);
    QXFileWriteHashEntryUint64(file, "base", node.baseAddress);
    QXFileWriteHashEntryUint64(file, "size", node.size);
}

void writeSlice(QXFile* file, bool added, const QXBinaryImageDetails& details) {
    QXFileWriteSectionStart(file, added ? "load" : "unload");
    QXFileWriteHashStart(file);
    QXFileWriteHashEntryString(file, "path", details.path.empty() ? nullptr : details.path.c_str());
    QXBinaryImageRecordDetails(file, details);
    QXFileWriteHashEnd(file);
    QXFileWriteSectionEnd(file);
}

// A load line for each image still loaded, in the order they came, written beside the record
// under a hidden name and renamed over it: the next launch, or a crash that puts the record
// back from the kept descriptor, finds the old file or the whole new one, never a part.
void rewriteRecord(uint64_t size) {
    Recorded& record = recorded();
    const std::string path = qxContext->binaryImagesPath;
    const size_t nameAt = path.rfind('/') + 1;  // 0 without a folder
    const std::string temporary = path.substr(0, nameAt) + "." + path.substr(nameAt) + ".new";
    std::vector<const std::pair<uint64_t, QXBinaryImageDetails>*> images;
    for (const auto& [base, image] : record.byBase) images.push_back(&image);
    std::sort(images.begin(), images.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    QXFile file;
    uint64_t written = 0;
    bool whole = QXFileInitAnewWithPath(&file, temporary.c_str(), true);
    if (whole) {
        for (const auto* image : images) writeSlice(&file, true, image->second);
        whole = QXFileCloseWithOffset(&file, &written);
    }
    if (whole && ::rename(temporary.c_str(), path.c_str()) == 0) {
        QXContextKeep(&qxWritableContext->keptBinaryImages, path.c_str());
        // A run with many images loaded at once is not rewritten at every line.
        record.rewriteAt = std::max(kQXBinaryImagesRecordBudget, 2 * written);
        return;
    }
    QXLogWarn("Error: Unable to write the binary image log file anew\n");
    ::unlink(temporary.c_str());
    record.rewriteAt = 2 * size;  // nor is a full disk tried again at every line
}

void recordSlice(bool added, const QXBinaryImageDetails& details) {
    Recorded& record = recorded();
    if (added)
        record.byBase[details.node.baseAddress] = {record.nextOrder++, details};
    else
        record.byBase.erase(details.node.baseAddress);
    QXFile local;
    bool opened = false;
    if (!openIfNeeded(&local, &opened)) return;
    writeSlice(opened ? &local : &qxWritableContext->binaryImagesFile, added, details);
    // The start keeps the file open for the loader's first report, which is small.
    if (!opened) return;
    uint64_t size = 0;
    QXFileCloseWithOffset(&local, &size);
    if (size > record.rewriteAt) rewriteRecord(size);
}

// The GNU build-id note among the image's PT_NOTE segments, as lower-case hexadecimal.
void readBuildID(const LoadedImage& image, char* out, size_t size) {
    out[0] = '\0';
    for (uint16_t i = 0; i < image.phnum; ++i) {
        const ElfW(Phdr)& ph = image.phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const auto* p = reinterpret_cast<const uint8_t*>(image.slide + ph.p_vaddr);
        const uint8_t* end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            memcpy(&note, p, sizeof note);
            const uint8_t* name = p + sizeof note;
            const uint8_t* desc = name + ((note.n_namesz + 3) & ~3u);
            const uint8_t* next = desc + ((note.n_descsz + 3) & ~3u);
            if (next > end || next <= p) break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                memcmp(name, "GNU", 4) == 0 && note.n_descsz * 2 + 1 <= size) {
                QXUtilityHexEncodeBytes(desc, note.n_descsz, out);
                return;
            }
            p = next;
        }
    }
}

// ---- Crash time: images the loader holds that were never reported ----

// Only the one recorder comes here; kept off its stack, which may be small.
constexpr uint16_t kMostProgramHeaders = 64;
ElfW(Phdr) unreportedHeaders[kMostProgramHeaders];
char unreportedUUID[65];
QXFile unreportedRecord;

// The program headers of the image the loader maps with load bias `bias`, read through the
// kernel: its ELF header must lie at the bias (the first segment at address 0, as linkers lay
// out shared objects); false otherwise, or when any of it cannot be read.
bool readProgramHeaders(uintptr_t bias, uint16_t* count) {
    ElfW(Ehdr) header;
    if (!QXUtilityReadMemory(bias, &header, sizeof header)) return false;
    constexpr unsigned char kOwnClass = sizeof(ElfW(Addr)) == 8 ? ELFCLASS64 : ELFCLASS32;
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kOwnClass ||
        header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 ||
        header.e_phnum > kMostProgramHeaders ||
        !QXUtilityReadMemory(bias + header.e_phoff, unreportedHeaders,
                             header.e_phnum * sizeof(ElfW(Phdr))))
        return false;
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        const ElfW(Phdr)& ph = unreportedHeaders[i];
        if (ph.p_type == PT_LOAD && ph.p_offset == 0 && ph.p_vaddr != 0) return false;
    }
    *count = header.e_phnum;
    return true;
}

// As readBuildID, every read through the kernel; "" when there is none.
void safeReadBuildID(uintptr_t bias, uint16_t count, char* out, size_t size) {
    out[0] = '\0';
    for (uint16_t i = 0; i < count; ++i) {
        const ElfW(Phdr)& ph = unreportedHeaders[i];
        if (ph.p_type != PT_NOTE) continue;
        uint64_t at = bias + ph.p_vaddr;
        const uint64_t end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            if (!QXUtilityReadMemory(at, &note, sizeof note)) break;
            const uint64_t name = at + sizeof note;
            const uint64_t desc = name + ((uint64_t(note.n_namesz) + 3) & ~uint64_t(3));
            const uint64_t next = desc + ((uint64_t(note.n_descsz) + 3) & ~uint64_t(3));
            if (next > end || next <= at) break;
            char owner[4];
            uint8_t id[32];
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                note.n_descsz <= sizeof id && note.n_descsz * 2 + 1 <= size &&
                QXUtilityReadMemory(name, owner, sizeof owner) && memcmp(owner, "GNU", 4) == 0 &&
                QXUtilityReadMemory(desc, id, note.n_descsz)) {
                QXUtilityHexEncodeBytes(id, note.n_descsz, out);
                return;
            }
            at = next;
        }
    }
}

// A load or unload line of the crash time; an unload names only the range it frees, as the
// image it held is known by no more than its slot.
void recordAtCrashTime(bool added, const char* path, const QXBinaryImageNode& node) {
    if (!QXFileIsOpen(&unreportedRecord) &&
        (!QXIsValidPointer(qxContext) || qxContext->binaryImagesPath == nullptr ||
         !QXFileInitWithPathMode(&unreportedRecord, qxContext->binaryImagesPath, true, false)))
        return;
    QXFileWriteSectionStart(&unreportedRecord, added ? "load" : "unload");
    QXFileWriteHashStart(&unreportedRecord);
    QXFileWriteHashEntryString(&unreportedRecord, "path", path);
    writeIdentity(&unreportedRecord, added ? unreportedUUID : nullptr, node);
    QXFileWriteHashEnd(&unreportedRecord);
    QXFileWriteSectionEnd(&unreportedRecord);
}

// Slot `index` as one consistent read: false while it is being changed or when it is free.
bool readSlot(uint32_t index, QXBinaryImageNode* node, uint64_t* identity, uint64_t* seen,
              uint64_t* line = nullptr) {
    const QXBinaryImageNode& slot = qxWritableContext->binaryImages[index];
    *seen = __atomic_load_n(&qxWritableContext->binaryImageSequences[index], __ATOMIC_ACQUIRE);
    if ((*seen & 1) != 0) return false;
    node->baseAddress = __atomic_load_n(&slot.baseAddress, __ATOMIC_RELAXED);
    node->size = __atomic_load_n(&slot.size, __ATOMIC_RELAXED);
    *identity = __atomic_load_n(&qxWritableContext->binaryImageIdentities[index], __ATOMIC_RELAXED);
    if (line != nullptr)
        *line = __atomic_load_n(&qxWritableContext->binaryImageLines[index], __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    return __atomic_load_n(&qxWritableContext->binaryImageSequences[index], __ATOMIC_RELAXED) ==
               *seen &&
           node->baseAddress != 0 && node->size != 0;
}

// Frees a slot whose image is gone and writes its unload, so the report no longer names that
// image for the addresses; false when the slot changed meanwhile.
bool dropSlot(uint32_t index, uint64_t seen, const QXBinaryImageNode& held) {
    if (!beginSlotChange(index, seen)) return false;
    storeSlot(index, QXBinaryImageNode{}, 0, 0);
    endSlotChange(index, seen);
    recordAtCrashTime(false, nullptr, held);
    return true;
}

// A library the program's dlopen and dlclose never saw (a library opened with RTLD_DEEPBIND
// binds its own calls to the loader's) may have been unloaded, and another loaded in its
// place. Slots of unknown identity (0) are left as they are.
uint32_t dropSlotsOverlapping(const QXBinaryImageNode& node, uint64_t identity) {
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < kQXBinaryImageNodeCount; ++i) {
        QXBinaryImageNode held{};
        uint64_t heldIdentity = 0, seen = 0;
        if (!readSlot(i, &held, &heldIdentity, &seen) || heldIdentity == 0) continue;
        const bool overlaps = held.baseAddress < node.baseAddress + node.size &&
                              node.baseAddress < held.baseAddress + held.size;
        const bool same = held.baseAddress == node.baseAddress && held.size == node.size &&
                          (identity == 0 || identity == heldIdentity);
        if (overlaps && !same && dropSlot(i, seen, held)) ++dropped;
    }
    return dropped;
}

// Whether the table holds an image at `node`'s base and size whose load line the queue has not
// written yet: the record would name nothing there, or still the image unloaded there before.
bool loadLineWaits(const QXBinaryImageNode& node, uint64_t written) {
    for (uint32_t i = 0; i < kQXBinaryImageNodeCount; ++i) {
        QXBinaryImageNode held{};
        uint64_t heldIdentity = 0, seen = 0, line = 0;
        if (!readSlot(i, &held, &heldIdentity, &seen, &line)) continue;
        if (held.baseAddress == node.baseAddress && held.size == node.size) return line > written;
    }
    return false;
}

// The unload lines among those the queue has not written, in their order: an image the program
// unloaded through the kit just before the crash is named nowhere after it. Lines older than the
// table's size are lost; the load lines written at crash time then still free their own bases.
void writeWaitingUnloads(uint64_t written, uint64_t queued) {
    if (queued <= written) return;
    const uint64_t from =
        queued - written > kQXBinaryImageNodeCount ? queued - kQXBinaryImageNodeCount : written;
    for (uint64_t line = from; line < queued; ++line) {
        const auto& entry =
            qxWritableContext->binaryImageQueuedLines[line % kQXBinaryImageNodeCount];
        if (__atomic_load_n(&entry.line, __ATOMIC_RELAXED) != line + 1 ||
            __atomic_load_n(&entry.unloads, __ATOMIC_RELAXED) == 0)
            continue;
        QXBinaryImageNode node{};
        node.baseAddress = __atomic_load_n(&entry.baseAddress, __ATOMIC_RELAXED);
        node.size = __atomic_load_n(&entry.size, __ATOMIC_RELAXED);
        recordAtCrashTime(false, nullptr, node);
    }
}

// Slots whose image is no longer mapped at all.
uint32_t dropSlotsOfUnmappedImages() {
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < kQXBinaryImageNodeCount; ++i) {
        QXBinaryImageNode held{};
        uint64_t heldIdentity = 0, seen = 0;
        if (!readSlot(i, &held, &heldIdentity, &seen) || heldIdentity == 0) continue;
        uint8_t first;
        if (QXUtilityReadMemory(uintptr_t(held.baseAddress), &first, 1)) continue;
        if (dropSlot(i, seen, held)) ++dropped;
    }
    return dropped;
}

}  // namespace

uint32_t QXBinaryImageSafeAddUnreportedImages() {
    if (!QXContextIsInitialized() || !QXIsValidPointer(qxWritableContext)) return 0;
    r_debug debug;
    if (!QXUtilityReadMemory(reinterpret_cast<uintptr_t>(&_r_debug), &debug, sizeof debug) ||
        debug.r_version < 1)
        return 0;
    uint32_t added = 0, restated = 0;
    unreportedRecord.descriptor = -1;  // opened by the first line written
    // Read before anything else: a line the queue writes after this is written again below,
    // which names the same image twice, never none.
    const uint64_t written =
        __atomic_load_n(&qxWritableContext->binaryImageLinesWritten, __ATOMIC_ACQUIRE);
    const uint64_t queued =
        __atomic_load_n(&qxWritableContext->binaryImageLinesQueued, __ATOMIC_ACQUIRE);
    writeWaitingUnloads(written, queued);
    // While lines wait, one older than those kept may have unloaded what the record still
    // names at a base: each load line written here then first frees its base.
    const bool linesWait = queued != written;
    const auto load = [&](const char* path, const QXBinaryImageNode& node) {
        if (linesWait) recordAtCrashTime(false, nullptr, node);
        recordAtCrashTime(true, path, node);
    };
    uint32_t dropped = dropSlotsOfUnmappedImages();
    uintptr_t entry = reinterpret_cast<uintptr_t>(debug.r_map);
    // Bounded: a list broken by a stray write may loop.
    for (uint32_t i = 0; i < 4 * kQXBinaryImageNodeCount && entry != 0; ++i) {
        link_map map;
        if (!QXUtilityReadMemory(entry, &map, sizeof map)) break;
        entry = reinterpret_cast<uintptr_t>(map.l_next);
        QXBinaryImageNode node;
        uint16_t count = 0;
        if (map.l_addr < kQXInvalidAddressLimit || !readProgramHeaders(map.l_addr, &count))
            continue;
        dl_phdr_info info{};
        info.dlpi_addr = map.l_addr;
        info.dlpi_phdr = unreportedHeaders;
        info.dlpi_phnum = count;
        if (!QXBinaryImageNodeFromProgramHeaders(&info, &node)) continue;
        const char* path = nullptr;
        if (!QXUtilityReadString(reinterpret_cast<uintptr_t>(map.l_name), &path, 4096) ||
            path == nullptr || path[0] == '\0')
            path = nullptr;
        safeReadBuildID(map.l_addr, count, unreportedUUID, sizeof unreportedUUID);
        const uint64_t identity = identityOf(unreportedUUID, path);
        dropped += dropSlotsOverlapping(node, identity);
        QXBinaryImageNode known;
        if (QXBinaryImageSafeFindImageForAddress(uintptr_t(node.baseAddress), &known)) {
            if (loadLineWaits(node, written)) {
                load(path, node);
                ++restated;
            }
            continue;
        }
        if (!changeSlotFor(true, node, identity, 0)) break;  // the table is full
        ++added;
        load(path, node);
    }
    if (QXFileIsOpen(&unreportedRecord)) QXFileClose(&unreportedRecord);
    if (dropped != 0) QXLogInfo("Dropped %u images the loader no longer holds\n", dropped);
    if (restated != 0) QXLogInfo("Wrote %u load lines still waiting on the queue\n", restated);
    return added;
}

LoadedImage QXBinaryImageLoadedImageOf(const dl_phdr_info* info, bool first) {
    LoadedImage image{};
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
        image.path = info->dlpi_name;
    } else if (first) {
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0) image.path.assign(buffer, size_t(n));
    }
    image.slide = info->dlpi_addr;
    image.phdr = info->dlpi_phdr;
    image.phnum = info->dlpi_phnum;
    return image;
}

bool QXBinaryImageFillInImageDetails(const LoadedImage& image, QXBinaryImageDetails* details) {
    if (details == nullptr || image.phdr == nullptr) return false;
    *details = QXBinaryImageDetails{};
    details->path = image.path;
    details->slide = image.slide;
    dl_phdr_info info{};
    info.dlpi_addr = image.slide;
    info.dlpi_name = image.path.c_str();
    info.dlpi_phdr = image.phdr;
    info.dlpi_phnum = image.phnum;
    if (!QXBinaryImageNodeFromProgramHeaders(&info, &details->node)) return false;
    readBuildID(image, details->uuid, sizeof details->uuid);
    TRNElfIdentity identity;
    if (TRNElfReadIdentity(reinterpret_cast<const uint8_t*>(details->node.baseAddress),
                           details->node.size, &identity)) {
        details->machine = identity.machine;
        if (identity.abiTag) details->minimumSDK = *identity.abiTag;
    }
    return true;
}

bool QXBinaryImageStoreNode(bool added, const LoadedImage& image) {
    QXBinaryImageDetails details;
    bool inTable = false;
    if (added) {
        if (!QXBinaryImageFillInImageDetails(image, &details)) return false;
    } else {
        auto found = liveDetails().find(image.header);
        if (found == liveDetails().end()) return false;  // never tracked: nothing to undo
        details = found->second.details;
        inTable = found->second.inTable;
        liveDetails().erase(found);
    }
    const QXBinaryImageNode& node = details.node;
    bool stored = false;
    const bool writable = QXIsValidPointer(qxWritableContext);
    // The callbacks come one at a time, so the number is the next one.
    const uint64_t line =
        writable ? __atomic_load_n(&qxWritableContext->binaryImageLinesQueued, __ATOMIC_RELAXED)
                 : 0;
    if (!writable) {
        QXLogWarn("Error: Writable context is NULL\n");
    } else if (added || inTable) {
        // An image the table had no slot for has none to free at its unload either.
        stored = changeSlotFor(added, node, identityOf(details.uuid, details.path.c_str()),
                               qxBinaryImagesQueue != nullptr ? line + 1 : 0);
        if (!stored && !trackingFailureLogged) {
            trackingFailureLogged = true;
            QXLogWarn("Error: Unable to track a %s node %p (later ones are not logged)\n",
                      added ? "loaded" : "unloaded", node.baseAddress);
        }
    }
    if (added) liveDetails()[node.baseAddress] = LiveImage{details, stored};
    if (qxBinaryImagesQueue != nullptr && writable) {
        auto& entry = qxWritableContext->binaryImageQueuedLines[line % kQXBinaryImageNodeCount];
        __atomic_store_n(&entry.line, 0, __ATOMIC_RELAXED);  // never half one line, half another
        __atomic_store_n(&entry.baseAddress, node.baseAddress, __ATOMIC_RELAXED);
        __atomic_store_n(&entry.size, node.size, __ATOMIC_RELAXED);
        __atomic_store_n(&entry.unloads, uint64_t(added ? 0 : 1), __ATOMIC_RELAXED);
        __atomic_store_n(&entry.line, line + 1, __ATOMIC_RELEASE);
        qxBinaryImagesQueue->async([added, details, line] {
            recordSlice(added, details);
            __atomic_store_n(&qxWritableContext->binaryImageLinesWritten, line + 1,
                             __ATOMIC_RELEASE);
        });
        __atomic_store_n(&qxWritableContext->binaryImageLinesQueued, line + 1, __ATOMIC_RELEASE);
    } else if (qxBinaryImagesQueue != nullptr) {
        qxBinaryImagesQueue->async([added, details] { recordSlice(added, details); });
    }
    return stored;
}

void QXBinaryImageAddedCallback(const LoadedImage& image) { QXBinaryImageStoreNode(true, image); }

void QXBinaryImageRemovedCallback(const LoadedImage& image) {
    QXBinaryImageStoreNode(false, image);
}

void QXBinaryImageInit() {
    if (!QXIsValidPointer(qxWritableContext)) return;
    memset(qxWritableContext->binaryImages, 0, sizeof qxWritableContext->binaryImages);
    memset(qxWritableContext->binaryImageSequences, 0,
           sizeof qxWritableContext->binaryImageSequences);
    memset(qxWritableContext->binaryImageIdentities, 0,
           sizeof qxWritableContext->binaryImageIdentities);
    memset(qxWritableContext->binaryImageLines, 0, sizeof qxWritableContext->binaryImageLines);
    qxWritableContext->binaryImageLinesQueued = 0;
    qxWritableContext->binaryImageLinesWritten = 0;
    memset(qxWritableContext->binaryImageQueuedLines, 0,
           sizeof qxWritableContext->binaryImageQueuedLines);
    memset(&qxWritableContext->binaryImagesFile, 0, sizeof qxWritableContext->binaryImagesFile);
    qxWritableContext->binaryImagesFile.descriptor = -1;
    liveDetails().clear();
    trackingFailureLogged = false;
    if (qxBinaryImagesQueue == nullptr) return;
    qxBinaryImagesQueue->async([] {
        recorded() = Recorded{};
        if (!QXUtilityUnlinkIfExists(qxContext->binaryImagesPath))
            QXLogWarn("Unable to reset the binary image log file %s\n", strerrordesc_np(errno));
        if (!QXFileInitWithPathMode(&qxWritableContext->binaryImagesFile,
                                    qxContext->binaryImagesPath, true, false))
            QXLogWarn("Error: Unable to open the binary image log file during init\n");
        else
            QXContextKeep(&qxWritableContext->keptBinaryImages, qxContext->binaryImagesPath);
    });
    Loader::registerCallbacks(QXBinaryImageAddedCallback, QXBinaryImageRemovedCallback);
    qxBinaryImagesQueue->async([] { QXFileClose(&qxWritableContext->binaryImagesFile); });
}

bool QXBinaryImageFindImageForUUID(const char* uuid, QXBinaryImageDetails* details) {
    if (uuid == nullptr || details == nullptr) {
        QXLogWarn("null input\n");
        return false;
    }
    struct Search {
        const char* uuid;
        QXBinaryImageDetails* out;
        bool found = false;
        bool first = true;
    } search{uuid, details};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            const LoadedImage image = QXBinaryImageLoadedImageOf(info, s->first);
            s->first = false;
            QXBinaryImageDetails candidate;
            if (!QXBinaryImageFillInImageDetails(image, &candidate)) return 0;
            if (candidate.uuid[0] == '\0' ||
                strncmp(candidate.uuid, s->uuid, sizeof candidate.uuid) != 0)
                return 0;
            *s->out = candidate;
            s->found = true;
            return 1;
        },
        &search);
    return search.found;
}

void QXBinaryImageRecordDetails(QXFile* file, const QXBinaryImageDetails& details) {
    writeIdentity(file, details.uuid, details.node);
}

bool QXBinaryImageRecordMainImage(QXFile* file) {
    QXBinaryImageDetails details{};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            QXBinaryImageFillInImageDetails(QXBinaryImageLoadedImageOf(info, true),
                                            static_cast<QXBinaryImageDetails*>(data));
            return 1;  // the executable is always reported first
        },
        &details);
    QXFileWriteSectionStart(file, "executable");
    QXFileWriteHashStart(file);
    QXFileWriteHashEntryString(file, "architecture", TRNElfArchitectureName(details.machine).c_str());
    QXBinaryImageRecordDetails(file, details);
    QXFileWriteHashEntryBoolean(file, "encrypted", details.encrypted != 0);
    QXFileWriteHashEntryNSString(file, "minimum_sdk_version",
                                 TRNVersionTripleString(&details.minimumSDK));
    QXFileWriteHashEntryNSString(file, "built_sdk_version",
                                 TRNVersionTripleString(&details.builtSDK));
    QXFileWriteHashEnd(file);
    QXFileWriteSectionEnd(file);
    return true;
}

}  // namespace wv
