/*
 * Reads CIE and FDE records from an unwind section, runs their call-frame instructions up to a
 * program counter to build a row of register rules, and uses that row to compute the caller's
 * registers from the current frame. QXDwarfInitFDEAtOffset or QXDwarfParseFDERecord fill a CIE/FDE
 * pair; QXDwarfRunToPC runs the CIE's instructions to their end and then the FDE's until the
 * location passes the PC, with Runner interpreting each opcode. QXDwarfGetCFA and
 * QXDwarfUnwindAssignRegisters turn the row into the next machine context, and
 * QXDwarfUnwindComputeRegisters chains these steps for one cursor. Expression rules are handed to
 * the expression evaluator as the address of the block's length prefix. The dialect decides
 * whether the rarer opcodes are accepted and whether rules for registers the context lacks are
 * dropped or refused.
 */
#include "sdk/crash/unwind/QXDwarfUnwind.h"

#include <cstring>

#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/context/QXUtility.h"
#include "sdk/crash/unwind/QXDwarfExpression.h"
#include "sdk/crash/unwind/QXUnwindMemory.h"
#include "sdk/crash/unwind/QXUnwindReader.h"

namespace wv {
namespace {

// remember_state nests this deep at most; GCC's output never goes past two.
constexpr int kStateStackDepth = 8;
// The remembered rows (over 4 KiB) are kept off the stack: the walk runs in the signal handler
// on the crashed thread, whose own stack may be small. Stacks are walked by one recorder at a
// time, and a run never nests in another, so each run starts again from the bottom.
QXDwarfState rememberedStates[kStateStackDepth];

// The initial length, and the reader over the rest of the record. False when the length is 0,
// runs past the section's end, or (section end unknown) the record is not readable.
bool readRecord(uint64_t address, uint64_t sectionEnd, uint64_t* length, QXUnwindReader* body);

// Wraps readRecord to log its failure; *length is zeroed first so a failed read leaves no stale
// length behind.
bool openRecord(uint64_t address, uint64_t sectionEnd, uint64_t* length, QXUnwindReader* body) {
    *length = 0;
    if (readRecord(address, sectionEnd, length, body)) return true;
    QXLogWarn("Error: record at %p runs past its section or cannot be read\n",
              reinterpret_cast<void*>(address));
    return false;
}

bool readRecord(uint64_t address, uint64_t sectionEnd, uint64_t* length, QXUnwindReader* body) {
    uint64_t headerLimit = sectionEnd;
    // With no known section end, only the bytes needed are probed: 4 for the 32-bit length, and 12
    // when that length is 0xffffffff and a 64-bit length follows.
    if (sectionEnd == kQXDwarfSectionEndUnknown) {
        if (!QXUnwindRangeIsReadable(address, 4)) return false;
        headerLimit = address + 12;
        uint32_t first;
        memcpy(&first, reinterpret_cast<const void*>(address), 4);
        if (first == 0xffffffffu && !QXUnwindRangeIsReadable(address, 12)) return false;
    }
    QXUnwindReader reader = QXUnwindReader::over(address, headerLimit);
    uint64_t value = reader.u32();
    // 0xffffffff is the DWARF escape for the 64-bit format, where the real length is the next 8
    // bytes.
    if (value == 0xffffffffu) value = reader.u64();
    if (reader.failed) return false;
    *length = value;
    // A zero length returns success with no body, so each caller can reject it with its own
    // message.
    if (value == 0) return true;
    uint64_t start = reader.position();
    uint64_t end = start + value;
    // Catches wraparound when a huge length is added to the start.
    if (end < start) return false;
    // Example: a 32-bit length of 0x1c at address A gives a body from A+4 to A+0x20, which must be
    // readable, or must end at or before sectionEnd when that is known.
    if (sectionEnd == kQXDwarfSectionEndUnknown) {
        if (!QXUnwindRangeIsReadable(start, value)) return false;
    } else if (end > sectionEnd) {
        return false;
    }
    *body = QXUnwindReader::over(start, end);
    return true;
}

bool QXDwarfParseAndProcessAugmentation(QXDwarfCIERecord* cie, QXUnwindReader* reader) {
    const char* augmentation = cie->augmentation;
    // An empty augmentation string means there is no augmentation data, and the reader is left
    // untouched.
    if (augmentation[0] == '\0') return true;
    // Only 'z'-prefixed strings carry a length for their data, so any other string cannot be
    // parsed.
    if (augmentation[0] != 'z') {
        QXLogWarn("Error: Unimplemented: augmentation string %s\n", augmentation);
        return false;
    }
    uint64_t length = reader->uleb128();
    // The data length must fit in what is left of the CIE body.
    if (reader->failed || length > reader->remaining()) {
        QXLogWarn("Error: augmentation data runs past the CIE\n");
        return false;
    }
    const uint8_t* end = reader->cursor + length;
    // Bounding this reader by the declared length makes an entry that overruns it set data.failed.
    QXUnwindReader data{reader->cursor, end, false};
    for (const char* letter = augmentation + 1; *letter != '\0'; ++letter) {
        switch (*letter) {
            case 'L':
                cie->lsdaEncoding = data.u8();
                break;
            case 'P': {
                cie->personalityEncoding = data.u8();
                // 'P' carries an encoding byte and then a pointer in that encoding.
                cie->personality = data.encodedPointer(cie->personalityEncoding);
                if (cie->personality == kQXUnwindReadFailed) {
                    QXLogWarn("Error: Found an invalid start address\n");
                    return false;
                }
                break;
            }
            case 'R':
                cie->fdePointerEncoding = data.u8();
                break;
            case 'S':
                // 'S' takes no data; it later sets the cursor's interrupted flag.
                cie->signalFrame = 1;
                break;
            default:
                QXLogWarn("Error: Unhandled augmentation string entry %c\n", *letter);
                return false;
        }
        if (data.failed) return false;
    }
    // Letters this reader does not know may be followed by data it skips with the length.
    reader->cursor = end;
    return true;
}

bool validRegister(uint64_t reg, const QXDwarfRunContext& run, const char* message) {
    // Logging is suppressed in the extended dialect, where such registers are dropped without
    // error.
    if (reg < run.dialect.registerCount) return true;
    if (!run.dialect.extended) QXLogWarn("%s\n", message);
    return false;
}

// On ELF a rule for a register the context does not hold (a vector register) is left out;
// the Mach-O set refuses it.
bool setRule(QXDwarfState* state, uint64_t reg, QXDwarfRuleKind kind, uint64_t value,
             const QXDwarfRunContext& run, const char* message) {
    if (!validRegister(reg, run, message)) return run.dialect.extended;
    // The rule pairs a kind with one operand: an offset, a register number or a block address,
    // depending on the kind.
    state->registers[reg] = {kind, value};
    return true;
}

// A block operand (expression): its address, after checking it lies wholly in the
// instructions.
bool takeBlock(QXUnwindReader* reader, uint64_t* address) {
    *address = reader->position();
    uint64_t length = reader->uleb128();
    // A failed length read or a false skip result rejects the instruction.
    return !reader->failed && reader->skip(length);
}

// Interprets call-frame instructions from one reader and updates *state in place; location tracks
// the code offset from the FDE's initial location, and target is the offset past which the run
// stops.
struct Runner {
    QXUnwindReader reader;
    const QXDwarfCIERecord* cie;
    QXDwarfState* state;
    // Offset of the PC from the FDE's initial location; instructions run while location is at or
    // below it.
    int64_t target;
    const QXDwarfRunContext& run;
    // Code offset reached so far, after scaling by the code alignment factor.
    int64_t location = 0;
    QXDwarfState* saved = rememberedStates;  // only entries below depth are meaningful
    int depth = 0;

    Runner(QXUnwindReader r, const QXDwarfCIERecord* c, QXDwarfState* s, int64_t t,
           const QXDwarfRunContext& context)
        : reader(r), cie(c), state(s), target(t), run(context) {}

    // Scales an operand by the CIE's data alignment factor; operand 2 with factor -8 gives -16.
    int64_t factored(int64_t value) const { return value * cie->dataAlignmentFactor; }
    bool advance(uint64_t delta) {
        // Example: advance_loc 4 with a code alignment factor of 1 adds 4. Returns true so callers
        // can chain it after a read check with &&.
        location += static_cast<int64_t>(delta * cie->codeAlignmentFactor);
        return true;
    }
    QXDwarfRegisterRule initialRule(uint64_t reg) const {
        // The CIE run has no initial rules, so restore falls back to a zeroed rule; in the FDE run
        // the initial rules are the row the CIE produced.
        return run.initialRules ? run.initialRules->registers[reg] : QXDwarfRegisterRule{0, 0};
    }

    bool step(uint8_t opcode);
    bool stepExtended(uint8_t opcode);
};

bool Runner::step(uint8_t opcode) {
    // Three primary opcodes hold their operand in the low six bits and are told apart by the top
    // two bits; opcodes with top bits 00 go to the switch.
    uint8_t high = opcode & 0xc0;
    uint8_t low = opcode & 0x3f;
    if (high == 0x40) {
        QXLogWarnTrace("DW_CFA_advance_loc %u\n", unsigned(low));
        return advance(low);
    }
    if (high == 0x80) {
        // Example: opcode 0x83 with operand 2 and data factor -8 records register 3 as saved at
        // CFA-16.
        uint64_t offset = reader.uleb128();
        QXLogWarnTrace("DW_CFA_offset %u, %lld\n", unsigned(low), (long long)factored(offset));
        return !reader.failed &&
               setRule(state, low, QXDwarfRuleOffset, uint64_t(factored(offset)), run,
                       "Error: Found an invalid DW_CFA_offset register number");
    }
    // This restore form is accepted only in the extended dialect; a register number out of range
    // is skipped without error.
    if (high == 0xc0) {
        if (!run.dialect.extended) {
            QXLogWarn("Error: Unimplemented DWARF instruction with operand 0x%x\n",
                      unsigned(opcode));
            return false;
        }
        QXLogWarnTrace("DW_CFA_restore %u\n", unsigned(low));
        if (low < run.dialect.registerCount) state->registers[low] = initialRule(low);
        return true;
    }
    switch (opcode) {
        case 0x00:
            QXLogWarnTrace("DW_CFA_nop\n");
            return true;
        case 0x01: {
            uint64_t address = reader.encodedPointer(cie->fdePointerEncoding);
            QXLogWarnTrace("DW_CFA_set_loc %lu\n", static_cast<unsigned long>(address));
            if (reader.failed) return false;
            // set_loc gives an absolute address; location stays relative to the FDE's initial
            // location, like the advance forms.
            location = static_cast<int64_t>(address - run.initialLocation);
            return true;
        }
        case 0x02: {
            uint64_t delta = reader.u8();
            QXLogWarnTrace("DW_CFA_advance_loc1 %lld\n", (long long)delta);
            return !reader.failed && advance(delta);
        }
        case 0x03: {
            uint64_t delta = reader.u16();
            QXLogWarnTrace("DW_CFA_advance_loc2 %lld\n", (long long)delta);
            return !reader.failed && advance(delta);
        }
        case 0x04: {
            uint64_t delta = reader.u32();
            QXLogWarnTrace("DW_CFA_advance_loc4 %lld\n", (long long)delta);
            return !reader.failed && advance(delta);
        }
        case 0x08: {
            uint64_t reg = reader.uleb128();
            QXLogWarnTrace("DW_CFA_same_value %llu\n", (unsigned long long)reg);
            return !reader.failed &&
                   setRule(state, reg, QXDwarfRuleSame, 0, run,
                           "Error: Found an invalid DW_CFA_same_value register number");
        }
        case 0x09: {
            uint64_t reg = reader.uleb128();
            uint64_t other = reader.uleb128();
            QXLogWarnTrace("DW_CFA_register %llu %llu\n", (unsigned long long)reg,
                           (unsigned long long)other);
            if (reader.failed) return false;
            // The source register must exist in every dialect, because its value is later read
            // from the context.
            if (other >= run.dialect.registerCount) {
                QXLogWarn("Error: Found an invalid DW_CFA_register value\n");
                return false;
            }
            return setRule(state, reg, QXDwarfRuleRegister, other, run,
                           "Error: Found an invalid DW_CFA_register number");
        }
        case 0x0c: {
            uint64_t reg = reader.uleb128();
            uint64_t offset = reader.uleb128();
            QXLogWarnTrace("DW_CFA_def_cfa %llu, %lld\n", (unsigned long long)reg,
                           (long long)offset);
            if (reader.failed) return false;
            // The CFA register must exist in every dialect, since QXDwarfGetCFA reads it directly.
            if (reg >= run.dialect.registerCount) {
                QXLogWarn("Error: Found an invalid DW_CFA_def_cfa register number\n");
                return false;
            }
            // A register-based CFA replaces an expression set before it.
            state->cfaRegister = reg;
            // The offset is taken unfactored here, unlike the signed form.
            state->cfaOffset = offset;
            state->cfaExpression = 0;
            return true;
        }
        case 0x0d: {
            uint64_t reg = reader.uleb128();
            QXLogWarnTrace("DW_CFA_def_cfa_register %llu\n", (unsigned long long)reg);
            if (reader.failed) return false;
            if (reg >= run.dialect.registerCount) {
                QXLogWarn("Error: Found an invalid DW_CFA_def_cfa_register register number\n");
                return false;
            }
            // Only the register changes; the offset from an earlier rule stays.
            state->cfaRegister = reg;
            return true;
        }
        case 0x0e: {
            uint64_t offset = reader.uleb128();
            QXLogWarnTrace("DW_CFA_def_cfa_offset %lld\n", (long long)offset);
            if (reader.failed) return false;
            // Keeps the CFA register and replaces only the offset, again unfactored.
            state->cfaOffset = offset;
            return true;
        }
        case 0x0f: {
            uint64_t block = 0;
            bool ok = takeBlock(&reader, &block);
            QXLogWarnTrace("DW_CFA_def_cfa_expression %llu\n", (unsigned long long)block);
            if (!ok) return false;
            // The register is set to a marker value, but QXDwarfGetCFA chooses the expression path
            // by checking cfaExpression alone.
            state->cfaRegister = kQXDwarfCFAExpressionRegister;
            state->cfaExpression = block;
            return true;
        }
        case 0x10:
        case 0x16: {
            uint64_t reg = reader.uleb128();
            uint64_t block = 0;
            bool ok = !reader.failed && takeBlock(&reader, &block);
            // Both forms share one operand layout: val_expression's result is the register's
            // value, while expression's result is the address where it was saved (see
            // QXDwarfGetSavedRegister).
            bool value = opcode == 0x16;
            if (value) {
                QXLogWarnTrace("DW_CFA_val_expression %llu %llu\n", (unsigned long long)reg,
                               (unsigned long long)block);
            } else {
                QXLogWarnTrace("DW_CFA_expression %llu %llu\n", (unsigned long long)reg,
                               (unsigned long long)block);
            }
            if (!ok) return false;
            return setRule(state, reg, value ? QXDwarfRuleValExpression : QXDwarfRuleExpression,
                           block, run,
                           value ? "Error: Found an invalid DW_CFA_val_expression register number"
                                 : "Error: Found an invalid DW_CFA_expression register number");
        }
        default:
            break;
    }
    // Opcodes in this set are handled only by stepExtended; anything outside it is rejected in
    // every dialect.
    bool known = (opcode >= 0x05 && opcode <= 0x07) || opcode == 0x0a || opcode == 0x0b ||
                 (opcode >= 0x11 && opcode <= 0x15) || (opcode >= 0x2d && opcode <= 0x2f);
    if (!known) {
        QXLogWarn("Error: Unrecognized DWARF instruction 0x%x\n", unsigned(opcode));
        return false;
    }
    if (!run.dialect.extended) {
        QXLogWarn("Error: Unimplemented DWARF instruction 0x%x\n", unsigned(opcode));
        return false;
    }
    return stepExtended(opcode);
}

bool Runner::stepExtended(uint8_t opcode) {
    switch (opcode) {
        case 0x05:
        case 0x11:
        case 0x2f: {
            uint64_t reg = reader.uleb128();
            int64_t offset;
            // The three forms differ only in how the offset is read (unsigned, signed, or unsigned
            // and then negated), and each is scaled by the data alignment factor.
            if (opcode == 0x05) {
                offset = factored(static_cast<int64_t>(reader.uleb128()));
            } else if (opcode == 0x11) {
                offset = factored(reader.sleb128());
            } else {
                offset = -factored(static_cast<int64_t>(reader.uleb128()));
            }
            QXLogWarnTrace("DW_CFA_offset_extended 0x%x %llu, %lld\n", unsigned(opcode),
                           (unsigned long long)reg, (long long)offset);
            return !reader.failed &&
                   setRule(state, reg, QXDwarfRuleOffset, uint64_t(offset), run, "");
        }
        case 0x06: {
            uint64_t reg = reader.uleb128();
            QXLogWarnTrace("DW_CFA_restore_extended %llu\n", (unsigned long long)reg);
            if (reader.failed) return false;
            // Same as the compact restore form, but with the register read as ULEB128.
            if (reg < run.dialect.registerCount) state->registers[reg] = initialRule(reg);
            return true;
        }
        case 0x07: {
            uint64_t reg = reader.uleb128();
            QXLogWarnTrace("DW_CFA_undefined %llu\n", (unsigned long long)reg);
            // An undefined rule on the return-address column marks the outermost frame in
            // QXDwarfUnwindAssignRegisters.
            return !reader.failed && setRule(state, reg, QXDwarfRuleUndefined, 0, run, "");
        }
        case 0x0a:
            QXLogWarnTrace("DW_CFA_remember_state\n");
            // Each Runner starts at depth 0, so this bound applies within one run.
            if (depth == kStateStackDepth) {
                QXLogWarn("Error: DW_CFA_remember_state nested too deeply\n");
                return false;
            }
            // The saved row is a full copy, so later changes to *state do not touch it.
            saved[depth++] = *state;
            return true;
        case 0x0b:
            QXLogWarnTrace("DW_CFA_restore_state\n");
            if (depth == 0) {
                QXLogWarn("Error: DW_CFA_restore_state without a remembered state\n");
                return false;
            }
            // The whole row comes back, the CFA rule with the register rules.
            *state = saved[--depth];
            return true;
        case 0x12: {
            uint64_t reg = reader.uleb128();
            int64_t offset = factored(reader.sleb128());
            QXLogWarnTrace("DW_CFA_def_cfa_sf %llu, %lld\n", (unsigned long long)reg,
                           (long long)offset);
            if (reader.failed) return false;
            if (reg >= run.dialect.registerCount) {
                QXLogWarn("Error: Found an invalid DW_CFA_def_cfa register number\n");
                return false;
            }
            state->cfaRegister = reg;
            // Unlike def_cfa, the offset is signed and factored; operand -2 with factor -8 gives
            // 16.
            state->cfaOffset = uint64_t(offset);
            state->cfaExpression = 0;
            return true;
        }
        case 0x13: {
            int64_t offset = factored(reader.sleb128());
            QXLogWarnTrace("DW_CFA_def_cfa_offset_sf %lld\n", (long long)offset);
            if (reader.failed) return false;
            state->cfaOffset = uint64_t(offset);
            return true;
        }
        case 0x14:
        case 0x15: {
            uint64_t reg = reader.uleb128();
            // The register's value becomes the CFA plus this factored offset, with no memory read.
            int64_t offset = opcode == 0x14 ? factored(static_cast<int64_t>(reader.uleb128()))
                                            : factored(reader.sleb128());
            QXLogWarnTrace("DW_CFA_val_offset %llu, %lld\n", (unsigned long long)reg,
                           (long long)offset);
            return !reader.failed &&
                   setRule(state, reg, QXDwarfRuleOffsetFromCFA, uint64_t(offset), run, "");
        }
        case 0x2e: {
            uint64_t size = reader.uleb128();
            QXLogWarnTrace("DW_CFA_GNU_args_size %llu\n", (unsigned long long)size);
            // The size operand is read and discarded; the row does not change.
            return !reader.failed;
        }
        default:
            // 0x2d: GNU_window_save, meaningful on SPARC only.
            QXLogWarn("Error: Unimplemented DWARF instruction 0x%x\n", unsigned(opcode));
            return false;
    }
}

}  // namespace

// Parses the CIE at address into *cie, which is zeroed first so a failed parse leaves no fields
// from an earlier record.
bool QXDwarfParseCIERecord(QXDwarfCIERecord* cie, uint64_t address, uint64_t sectionEnd) {
    if (cie == nullptr || address < kQXInvalidAddressLimit) return false;
    memset(cie, 0, sizeof(*cie));
    QXUnwindReader reader{};
    uint64_t length = 0;
    if (!openRecord(address, sectionEnd, &length, &reader)) return false;
    if (length == 0) {
        QXLogWarn("Error: CIE length invalid\n");
        return false;
    }
    cie->length = length;
    // A nonzero identifier is only logged, and parsing goes on.
    if (reader.u32() != 0) QXLogWarn("Error: CIE flag not found\n");
    cie->version = reader.u8();
    if (cie->version != 1 && cie->version != 3) {
        QXLogWarn("Error: CIE version %u unsupported\n", unsigned(cie->version));
    }
    cie->augmentation = reader.string();
    if (reader.failed) {
        QXLogWarn("Error: CIE truncated\n");
        return false;
    }
    cie->codeAlignmentFactor = reader.uleb128();
    cie->dataAlignmentFactor = reader.sleb128();
    // Version 1 stores the return-address register as one byte and version 3 as ULEB128; any other
    // version, already warned about above, is refused here.
    if (cie->version == 1) {
        cie->returnAddressRegister = reader.u8();
    } else if (cie->version == 3) {
        cie->returnAddressRegister = reader.uleb128();
    } else {
        QXLogWarn("Error: CIE version %u unsupported\n", unsigned(cie->version));
        return false;
    }
    if (reader.failed) {
        QXLogWarn("Error: CIE truncated\n");
        return false;
    }
    if (!QXDwarfParseAndProcessAugmentation(cie, &reader)) return false;
    // The instructions run from after the augmentation data to the end of the record body.
    cie->instructions = reader.position();
    cie->instructionsLength = static_cast<uint32_t>(reader.remaining());
    return true;
}

bool QXDwarfParseFDERecord(QXDwarfFDERecord* fde, bool parseCIE, QXDwarfCIERecord* cie,
                           uint64_t address, uint64_t sectionStart, uint64_t sectionEnd) {
    // When parseCIE is false, the caller's *cie is used as it stands and must already be valid.
    if (fde == nullptr || cie == nullptr || address < kQXInvalidAddressLimit) return false;
    memset(fde, 0, sizeof(*fde));
    QXUnwindReader reader{};
    uint64_t length = 0;
    if (!openRecord(address, sectionEnd, &length, &reader)) return false;
    if (length == 0) {
        QXLogWarn("Error: FDE has zero length\n");
        return false;
    }
    fde->length = length;
    uint64_t pointerField = reader.position();
    // The CIE pointer is the distance back from this field to its CIE; 0 is refused.
    fde->ciePointer = reader.u32();
    if (reader.failed || fde->ciePointer == 0) {
        QXLogWarn("Error: CIE offset invalid\n");
        return false;
    }
    if (parseCIE) {
        // Example: the field at 0x1040 holding 0x40 names a CIE at 0x1000. The first test below
        // catches wraparound when the pointer exceeds the field's address.
        uint64_t cieAddress = pointerField - fde->ciePointer;
        // A CIE comes before the FDEs that use it, inside the section.
        bool inside =
            fde->ciePointer <= pointerField && cieAddress >= sectionStart && cieAddress < address;
        if (!inside || !QXDwarfParseCIERecord(cie, cieAddress, sectionEnd)) {
            QXLogWarn("Error: Unable to parse CIE record\n");
            return false;
        }
    }
    if (!QXDwarfCIEIsValid(cie)) {
        QXLogWarn("Error: CIE invalid\n");
        return false;
    }
    // The start address uses the CIE's full pointer encoding.
    fde->initialLocation = reader.encodedPointer(cie->fdePointerEncoding);
    if (fde->initialLocation == kQXUnwindReadFailed) {
        QXLogWarn("Error: Found an invalid start address\n");
        return false;
    }
    // The range is a length: its format only, never an application or an indirection.
    fde->addressRange = reader.encodedPointer(cie->fdePointerEncoding & 0x0f);
    if (fde->addressRange == kQXUnwindReadFailed) {
        QXLogWarn("Error: Found an invalid address range\n");
        return false;
    }
    // With 'z' augmentation the FDE carries its own data length, and the data itself is skipped.
    if (QXDwarfCIEHasAugmentationData(cie)) {
        uint64_t skip = reader.uleb128();
        reader.skip(skip);
    }
    if (reader.failed) {
        QXLogWarn("Error: FDE truncated\n");
        return false;
    }
    fde->instructions = reader.position();
    fde->instructionsLength = static_cast<uint32_t>(reader.remaining());
    return true;
}

bool QXDwarfInitFDEAtOffset(QXDwarfCIEFDEPair* pair, uint64_t ehFrame, uint64_t offset,
                            uint64_t sectionEnd) {
    // A null pair, a zero section address or a zero offset is refused.
    if (pair == nullptr || ehFrame == 0 || offset == 0) return false;
    // Rejects an offset whose sum wraps or lands at or beyond sectionEnd.
    if (ehFrame + offset < ehFrame || ehFrame + offset >= sectionEnd) {
        QXLogWarn("Error: FDE offset %lx lies past the section\n",
                  static_cast<unsigned long>(offset));
        return false;
    }
    // The section start also serves as the lower bound for the CIE that the FDE names.
    return QXDwarfParseFDERecord(&pair->fde, true, &pair->cie, ehFrame + offset, ehFrame,
                                 sectionEnd);
}

bool QXDwarfCIEIsValid(const QXDwarfCIERecord* cie) {
    // A CIE counts as parsed when it has a length and a supported version; QXDwarfParseFDERecord
    // checks this when reusing one.
    return cie != nullptr && cie->length != 0 && (cie->version == 1 || cie->version == 3);
}

bool QXDwarfCIEHasAugmentationData(const QXDwarfCIERecord* cie) {
    // True only for a 'z' augmentation string, the form that carries a data length in each FDE.
    return cie != nullptr && cie->augmentation != nullptr && cie->augmentation[0] == 'z';
}

bool QXDwarfInstructionsEnumerate(uint64_t instructions, uint64_t length,
                                  const QXDwarfCIERecord* cie, QXDwarfState* state, int64_t target,
                                  const QXDwarfRunContext& run) {
    if (cie == nullptr || state == nullptr) return false;
    // An empty instruction list leaves *state unchanged.
    if (length == 0) return true;
    // The address must not be below kQXInvalidAddressLimit, and the range must not wrap.
    if (instructions < kQXInvalidAddressLimit || instructions + length < instructions) return false;
    Runner runner{QXUnwindReader::over(instructions, instructions + length), cie, state, target,
                  run};
    // The loop stops before the first instruction once location passes target, so rules after an
    // advance beyond the PC are never applied. Example: with target 5, an advance of 4 brings
    // location to 4 and the next rules still apply; a further advance of 3 brings it to 7 and the
    // run stops.
    while (runner.reader.remaining() > 0 && runner.location <= target) {
        uint8_t opcode = runner.reader.u8();
        if (!runner.step(opcode)) {
            QXLogWarn("Error: Failed to execute dwarf instruction 0x%x\n", unsigned(opcode));
            return false;
        }
    }
    return true;
}

bool QXDwarfRunToPC(const QXDwarfCIEFDEPair* pair, uint64_t pc, QXDwarfDialect dialect,
                    QXDwarfState* state) {
    if (pair == nullptr || state == nullptr) return false;
    // From a zeroed row, the CIE instructions run to their end (target INT64_MAX) with no initial
    // rules.
    memset(state, 0, sizeof(*state));
    QXDwarfRunContext cieRun{dialect, pair->fde.initialLocation, nullptr};
    if (!QXDwarfInstructionsEnumerate(pair->cie.instructions, pair->cie.instructionsLength,
                                      &pair->cie, state, INT64_MAX, cieRun)) {
        QXLogWarn("Error: Unable to run CIE instructions\n");
        return false;
    }
    // The PC's offset into the function; a PC below the initial location comes out negative and is
    // refused.
    int64_t target = static_cast<int64_t>(pc - pair->fde.initialLocation);
    if (target < 0) {
        QXLogWarn("Error: The FDE pcOffset value cannot be negative\n");
        return false;
    }
    // A copy of the CIE row serves as the initial rules for restore opcodes in the FDE run while
    // state goes on changing.
    QXDwarfState initial = *state;
    QXDwarfRunContext fdeRun{dialect, pair->fde.initialLocation, &initial};
    if (!QXDwarfInstructionsEnumerate(pair->fde.instructions, pair->fde.instructionsLength,
                                      &pair->cie, state, target, fdeRun)) {
        QXLogWarn("Error: Unable to run FDE instructions\n");
        return false;
    }
    return true;
}

bool QXDwarfUnwindComputeRegisters(const QXDwarfCIEFDEPair* pair, QXUnwindCursor* cursor,
                                   QXDwarfDialect dialect) {
    if (pair == nullptr || !QXIsValidPointer(cursor)) return false;
    QXDwarfState state;
    // The row lives on this stack frame; the CIE/FDE pair is only read.
    if (!QXDwarfRunToPC(pair, QXMachineContextGetPC(&cursor->context), dialect, &state)) {
        return false;
    }
    uint64_t cfa = 0;
    if (!QXDwarfGetCFA(&state, &cursor->context, &cfa)) {
        QXLogWarn("Error: failed to get CFA\n");
        return false;
    }
    QXMachineContext next;
    if (!QXDwarfUnwindAssignRegisters(&state, &cursor->context, cfa,
                                      pair->cie.returnAddressRegister, &next)) {
        QXLogError("Error: Unable to assign DWARF registers\n");
        return false;
    }
    // cursor->context is replaced only after every step has succeeded, so a failure leaves the
    // cursor as it was.
    cursor->context = next;
    // The CIE's 'S' augmentation marks the next frame as interrupted.
    cursor->interrupted = pair->cie.signalFrame != 0;
    return true;
}

bool QXDwarfGetCFA(const QXDwarfState* state, const QXMachineContext* context, uint64_t* cfa) {
    if (!QXIsValidPointer(state) || !QXIsValidPointer(context) || !QXIsValidPointer(cfa)) {
        QXLogWarn("Error: invalid input\n");
        return false;
    }
    // A nonzero cfaExpression wins over the register rule, and the expression starts with 0 on its
    // stack.
    if (state->cfaExpression != 0) {
        if (!QXDwarfEvalulateExpression(state->cfaExpression, context, 0, cfa)) {
            QXLogWarn("Error: failed to compute CFA expression\n");
            return false;
        }
        return true;
    }
    *cfa = QXDwarfUnwindGetRegisterValue(context, state->cfaRegister) + state->cfaOffset;
    return true;
}

bool QXDwarfUnwindAssignRegisters(const QXDwarfState* state, const QXMachineContext* context,
                                  uint64_t cfa, uint64_t returnAddressRegister,
                                  QXMachineContext* out) {
    if (!QXIsValidPointer(state) || !QXIsValidPointer(context) || !QXIsValidPointer(out)) {
        QXLogError("Error: input invalid\n");
        return false;
    }
    // Registers whose rules do not change them keep the values from the current frame.
    QXMachineContext next = *context;
    // The caller's PC is whatever the return-address column holds.
    bool outermost = false;
    // Only register numbers below 17 are restored.
    for (uint64_t reg = 0; reg < 17; ++reg) {
        const QXDwarfRegisterRule& rule = state->registers[reg];
        // A same-value register already holds its value in next, except the return-address column,
        // which must still be copied into slot 16.
        if (rule.kind == QXDwarfRuleSame && reg != returnAddressRegister) continue;
        if (rule.kind == QXDwarfRuleUndefined) {
            // An undefined register keeps its current value; only on the return-address column
            // does it mark the outermost frame.
            if (reg == returnAddressRegister) outermost = true;
            continue;
        }
        uint64_t value = QXDwarfGetSavedRegister(context, cfa, rule.kind, rule.value);
        // For a same-value rule, the value comes straight from the current register rather than
        // from a saved location.
        if (rule.kind == QXDwarfRuleSame) value = QXDwarfUnwindGetRegisterValue(context, reg);
        // The return-address column's value is written to slot 16 rather than to its own number.
        uint64_t destination = reg == returnAddressRegister ? 16 : reg;
        if (!QXDwarfUnwindSetRegisterValue(&next, destination, value)) {
            QXLogWarn("Error: Unable to restore register value\n");
            return false;
        }
    }
    // The CFA becomes the caller's register 7 after all the rules, so no rule can override it.
    if (!QXDwarfUnwindSetRegisterValue(&next, 7, cfa)) {
        QXLogWarn("Error: Unable to restore SP value\n");
        return false;
    }
    if (outermost) {
        // The outermost frame (a thread's start): a PC of 0 ends the walk without an error.
        QXMachineContextSetPC(&next, 0);
        *out = next;
        return true;
    }
    // Outside the outermost case, both SP and PC must move; a frame where either stays put would
    // make the walk repeat itself.
    if (QXMachineContextGetSP(&next) == QXMachineContextGetSP(context)) {
        QXLogWarn("Error: Stack pointer hasn't changed\n");
        return false;
    }
    if (QXMachineContextGetPC(&next) == QXMachineContextGetPC(context)) {
        QXLogWarn("Error: PC hasn't changed\n");
        return false;
    }
    *out = next;
    return true;
}

// Turns one register rule into the caller's value for that register; every failure returns 0.
uint64_t QXDwarfGetSavedRegister(const QXMachineContext* context, uint64_t cfa, uint32_t kind,
                                 uint64_t value) {
    QXLogWarnTrace("Getting register %x\n", unsigned(kind));
    uint64_t result = 0;
    switch (kind) {
        case QXDwarfRuleOffset:
            // value holds a signed offset as uint64_t, so the wrapping sum subtracts: cfa 0x8000
            // with -16 reads the word at 0x7ff0.
            if (!QXUnwindReadMemory(cfa + value, &result, 8)) {
                QXLogWarn("Error: Unable to read CFA value\n");
                return 0;
            }
            return result;
        case QXDwarfRuleOffsetFromCFA:
            return cfa + value;
        case QXDwarfRuleRegister:
            return QXDwarfUnwindGetRegisterValue(context, value);
        case QXDwarfRuleExpression: {
            uint64_t address;
            // The CFA is pushed as the expression's initial value, and the result is the address
            // where the register was saved.
            if (!QXDwarfEvalulateExpression(value, context, cfa, &address)) {
                QXLogWarn("Error: unable to evaluate expression\n");
                return 0;
            }
            if (!QXUnwindReadMemory(address, &result, 8)) {
                QXLogWarn("Error: Unable to read memory computed from expression\n");
                return 0;
            }
            return result;
        }
        case QXDwarfRuleValExpression:
            // Here the expression's result is itself the register's value.
            if (!QXDwarfEvalulateExpression(value, context, cfa, &result)) {
                QXLogWarn("Error: unable to evaluate expression\n");
                return 0;
            }
            return result;
        default:
            QXLogWarn("Error: Unrecognized register save location 0x%x\n", unsigned(kind));
            return 0;
    }
}

}  // namespace wv
