/*
 * Tests the DWARF call-frame reader: running CFA instructions up to a target location, parsing CIE
 * and FDE records, and finding FDEs through the .eh_frame_hdr search table. The instruction tests
 * run a byte vector through `runInstructions` against a fixed x86-64 CIE, in the Mach-O and ELF
 * dialects. The record tests build CIEs and FDEs by hand in a `Records` buffer whose end is
 * treated as the section's end. The header tests and the unmapped-memory test use a
 * `FakeElfImage`, so that reads past its mapping can be checked.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/crash/context/tests/CrashTestSupport.h"
#include "sdk/crash/unwind/QXDwarfUnwind.h"
#include "sdk/crash/unwind/QXEhFrameHeader.h"
#include "sdk/crash/unwind/tests/FakeElfImage.h"

namespace wv {
namespace {

using test::FakeElfImage;
using test::FakeFunction;

// A CIE with code alignment 1, data alignment -8 and return-address register 16. Each factored
// offset in these tests is multiplied by -8, so an operand of 2 means -16. Its FDE pointer
// encoding 0x1b is pc-relative, signed 32-bit.
QXDwarfCIERecord x86CIE() {
    QXDwarfCIERecord cie{};
    cie.length = 20;
    cie.version = 1;
    cie.augmentation = "zR";
    cie.fdePointerEncoding = 0x1b;
    cie.codeAlignmentFactor = 1;
    cie.dataAlignmentFactor = -8;
    cie.returnAddressRegister = 16;
    return cie;
}

// The vector's storage address and size are the instruction range. Instructions whose location is
// at most `target` are applied to `state`. `initial` is the state that restore opcodes fall back
// to, and it is left null for tests that use none.
bool runInstructions(const std::vector<uint8_t>& bytes, int64_t target, QXDwarfState* state,
                     QXDwarfDialect dialect, const QXDwarfState* initial = nullptr) {
    QXDwarfCIERecord cie = x86CIE();
    return QXDwarfInstructionsEnumerate(reinterpret_cast<uint64_t>(bytes.data()), bytes.size(),
                                        &cie, state, target, {dialect, 0, initial});
}

// advance_loc 1, def_cfa_offset 16, offset rbp (factored 2), advance_loc 3,
// def_cfa_register rbp: the prologue of a function that sets up rbp.
const std::vector<uint8_t> kPrologue = {0x41, 0x0e, 0x10, 0x86, 0x02, 0x43, 0x0d, 0x06};

// One expected row: the CFA register and offset after running `kPrologue` up to `target`, and
// whether rbp (register 6) has been saved by then.
struct RowCase {
    int64_t target;
    uint64_t cfaRegister;
    uint64_t cfaOffset;
    bool rbpSaved;
};

class DwarfPrologueRows : public ::testing::TestWithParam<RowCase> {};

// Each dialect starts from CFA = register 7 + 8. For target 3, advance_loc 1 moves the location to
// 1 (≤ 3), so def_cfa_offset 16 and the rbp save apply. advance_loc 3 then reaches 4 (> 3), so
// def_cfa_register never runs.
TEST_P(DwarfPrologueRows, rowsRunWhileTheLocationIsAtMostTheTarget) {
    const RowCase& c = GetParam();
    for (QXDwarfDialect dialect : {kQXDwarfDialectMachO, kQXDwarfDialectElf}) {
        QXDwarfState state{};
        state.cfaRegister = 7;
        state.cfaOffset = 8;
        ASSERT_TRUE(runInstructions(kPrologue, c.target, &state, dialect));
        EXPECT_EQ(state.cfaRegister, c.cfaRegister) << c.target;
        EXPECT_EQ(state.cfaOffset, c.cfaOffset) << c.target;
        // An rbp with no saved rule is expected to read as the same-value rule.
        EXPECT_EQ(state.registers[6].kind, c.rbpSaved ? QXDwarfRuleOffset : QXDwarfRuleSame);
        if (c.rbpSaved) {
            // The factored operand 2 times the data alignment of -8 gives -16.
            EXPECT_EQ(int64_t(state.registers[6].value), -16);
        }
    }
}

// Target 0 stops at the first advance, so the start row (register 7, offset 8) is kept. Targets 1
// to 3 see the rbp save. Targets 4 and above also switch the CFA to register 6.
INSTANTIATE_TEST_SUITE_P(Targets, DwarfPrologueRows,
                         ::testing::Values(RowCase{0, 7, 8, false}, RowCase{1, 7, 16, true},
                                           RowCase{3, 7, 16, true},
                                           // The advance lands on the target: its row counts.
                                           RowCase{4, 6, 16, true}, RowCase{10, 6, 16, true}));

struct InstructionCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool elf;  // ELF's set, else Mach-O's
    bool succeeds;
    int reg;  // the register whose rule is checked, -1 for none
    // `kind` and `value` are the rule expected for `reg`. For an expression rule, `value` is the
    // offset of the block within `bytes`.
    uint32_t kind;
    int64_t value;
};

class DwarfInstructions : public ::testing::TestWithParam<InstructionCase> {};

// Target 100 lies past every case, so all of its instructions run. `initial` is passed as the
// restore state, so restore cases return rbx to -24.
TEST_P(DwarfInstructions, buildTheRule) {
    const InstructionCase& c = GetParam();
    // What the CIE set up: CFA = rsp + 8, rbx saved at CFA - 24.
    QXDwarfState initial{};
    initial.cfaRegister = 7;
    initial.cfaOffset = 8;
    // rbx's CIE rule is the value that the restore and args_size cases expect to find unchanged.
    initial.registers[3] = {QXDwarfRuleOffset, uint64_t(-24)};
    QXDwarfState state = initial;
    bool ok = runInstructions(c.bytes, 100, &state,
                              c.elf ? kQXDwarfDialectElf : kQXDwarfDialectMachO, &initial);
    // Refused cases check only the return value. A refused case never inspects the state.
    ASSERT_EQ(ok, c.succeeds);
    if (ok && c.reg >= 0) {
        EXPECT_EQ(state.registers[c.reg].kind, c.kind);
        int64_t value = int64_t(state.registers[c.reg].value);
        // An expression rule holds the block's address: compared as its offset.
        if (c.kind == QXDwarfRuleExpression) value -= reinterpret_cast<int64_t>(c.bytes.data());
        EXPECT_EQ(value, c.value);
    }
}

// Worked operands: "offset" is register 6 with 3 × -8 = -24. "offset_extended_sf" 0x7e is the SLEB
// -2, giving -2 × -8 = 16. "val_offset_sf" 0x7f is -1, giving 8. "negative_offset_extended"
// negates 2 × -8 to 16. Register 17 is refused on Mach-O but accepted without a rule on ELF. In
// "expression", the block begins at offset 2, after the opcode and the register. Nine
// remember_state opcodes in a row fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, DwarfInstructions,
    ::testing::Values(
        InstructionCase{"offset", {0x86, 0x03}, false, true, 6, QXDwarfRuleOffset, -24},
        InstructionCase{"offset_register_17_refused", {0x91, 0x01}, false, false, -1, 0, 0},
        InstructionCase{
            "offset_vector_register_left_out_on_elf", {0x91, 0x01}, true, true, -1, 0, 0},
        InstructionCase{"same_value", {0x08, 0x03}, false, true, 3, QXDwarfRuleSame, 0},
        InstructionCase{"register", {0x09, 0x03, 0x00}, false, true, 3, QXDwarfRuleRegister, 0},
        InstructionCase{"register_value_17_refused", {0x09, 0x03, 0x11}, false, false, -1, 0, 0},
        InstructionCase{
            "expression", {0x10, 0x03, 0x02, 0x77, 0x08}, false, true, 3, QXDwarfRuleExpression, 2},
        InstructionCase{
            "expression_past_the_end", {0x10, 0x03, 0x05, 0x77}, false, false, -1, 0, 0},
        InstructionCase{"def_cfa_register_17_refused", {0x0d, 0x11}, false, false, -1, 0, 0},
        InstructionCase{"remember_state_refused_on_mach_o", {0x0a}, false, false, -1, 0, 0},
        InstructionCase{"restore_refused_on_mach_o", {0xc3}, false, false, -1, 0, 0},
        InstructionCase{"undefined_opcode", {0x20}, true, false, -1, 0, 0},
        InstructionCase{"window_save_refused", {0x2d}, true, false, -1, 0, 0},
        InstructionCase{"operand_cut_off", {0x0c, 0x07}, true, false, -1, 0, 0},
        // ELF's additions.
        InstructionCase{
            "offset_extended", {0x05, 0x03, 0x04}, true, true, 3, QXDwarfRuleOffset, -32},
        InstructionCase{
            "offset_extended_sf", {0x11, 0x03, 0x7e}, true, true, 3, QXDwarfRuleOffset, 16},
        InstructionCase{
            "negative_offset_extended", {0x2f, 0x03, 0x02}, true, true, 3, QXDwarfRuleOffset, 16},
        InstructionCase{
            "restore_to_the_cie_rule", {0x83, 0x05, 0xc3}, true, true, 3, QXDwarfRuleOffset, -24},
        InstructionCase{
            "restore_extended", {0x83, 0x05, 0x06, 0x03}, true, true, 3, QXDwarfRuleOffset, -24},
        InstructionCase{
            "restore_without_a_cie_rule", {0x86, 0x02, 0xc6}, true, true, 6, QXDwarfRuleSame, 0},
        InstructionCase{"undefined", {0x07, 0x10}, true, true, 16, QXDwarfRuleUndefined, 0},
        InstructionCase{
            "val_offset", {0x14, 0x03, 0x02}, true, true, 3, QXDwarfRuleOffsetFromCFA, -16},
        InstructionCase{
            "val_offset_sf", {0x15, 0x03, 0x7f}, true, true, 3, QXDwarfRuleOffsetFromCFA, 8},
        InstructionCase{"remember_then_restore_state",
                        {0x0a, 0x86, 0x02, 0x0b},
                        true,
                        true,
                        6,
                        QXDwarfRuleSame,
                        0},
        InstructionCase{"restore_state_without_remember", {0x0b}, true, false, -1, 0, 0},
        InstructionCase{"args_size", {0x2e, 0x10}, true, true, 3, QXDwarfRuleOffset, -24},
        InstructionCase{"nine_remembered_states_overflow",
                        {0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a},
                        true,
                        false,
                        -1,
                        0,
                        0}),
    [](const auto& info) { return std::string(info.param.name); });

// def_cfa_sf sets rbp and -2 × -8 = 16. def_cfa_offset_sf 3 gives 3 × -8 = -24. Only the second
// run ends with restore_state, which brings the remembered offset of 16 back.
TEST(DwarfInstructions, theSignedFactoredCFAFormsAndRestoreStateBringTheCFABack) {
    QXDwarfState state{};
    // def_cfa_sf rbp, -2 (x -8 = 16); remember; def_cfa_offset_sf 3 (-24); restore.
    ASSERT_TRUE(
        runInstructions({0x12, 0x06, 0x7e, 0x0a, 0x13, 0x03}, 100, &state, kQXDwarfDialectElf));
    EXPECT_EQ(state.cfaRegister, 6u);
    EXPECT_EQ(int64_t(state.cfaOffset), -24);
    ASSERT_TRUE(runInstructions({0x12, 0x06, 0x7e, 0x0a, 0x13, 0x03, 0x0b}, 100, &state,
                                kQXDwarfDialectElf));
    EXPECT_EQ(int64_t(state.cfaOffset), 16);
}

// def_cfa_expression with a two-byte block is followed by def_cfa rsp, 16. The register form must
// clear the expression, or the CFA would still be computed from the block.
TEST(DwarfInstructions, aRegisterCFAReplacesAnEarlierExpression) {
    QXDwarfState state{};
    ASSERT_TRUE(runInstructions({0x0f, 0x02, 0x77, 0x08, 0x0c, 0x07, 0x10}, 100, &state,
                                kQXDwarfDialectMachO));
    EXPECT_EQ(state.cfaExpression, 0u);
    EXPECT_EQ(state.cfaRegister, 7u);
    EXPECT_EQ(state.cfaOffset, 16u);
}

// Records laid out by hand in a buffer whose end is the section's end.
struct Records {
    // `address` results point into this vector's storage, and any later push may move that
    // storage. Tests therefore take addresses only after the last append.
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    // Writes little-endian, low byte first, as the records on this platform are read.
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    // Copies the terminating zero as well, as augmentation strings require.
    void str(const char* s) { bytes.insert(bytes.end(), s, s + strlen(s) + 1); }
    uint64_t address(size_t offset) const {
        return reinterpret_cast<uint64_t>(bytes.data()) + offset;
    }
    uint64_t end() const { return address(bytes.size()); }
    // An eight-byte value after the section's end, where an indirect pointer field can reach
    // it: a signed 32-bit pc-relative field reaches no further than 2 GB, and a static variable
    // lies that far from the heap under a sanitizer or another allocator. Returns its offset.
    size_t cellAfterEnd(uint64_t value) {
        // The offset is taken before the append, so it names the cell's first byte.
        const size_t at = bytes.size();
        for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
        return at;
    }
};

// A CIE with the given version and augmentation, and what follows it.
Records cieWith(uint8_t version, const char* augmentation, const std::vector<uint8_t>& tail) {
    // The body holds a zero CIE id, the version, the augmentation with its terminator, code
    // alignment 1, data alignment 0x78 (SLEB -8), the return column, then `tail`. The length
    // prefix counts only the body.
    Records r;
    std::vector<uint8_t> body = {0, 0, 0, 0, version};
    body.insert(body.end(), augmentation, augmentation + strlen(augmentation) + 1);
    body.insert(body.end(), {1, 0x78});      // code 1, data -8
    body.push_back(version == 1 ? 16 : 16);  // return column, u8 or uleb alike
    body.insert(body.end(), tail.begin(), tail.end());
    r.u32(uint32_t(body.size()));
    r.bytes.insert(r.bytes.end(), body.begin(), body.end());
    return r;
}

TEST(DwarfCIE, parsesThePersonalityLsdaAndPointerEncodings) {
    const uint64_t personality = 0x5555'1234'5678;
    // "zPLR" carries augmentation data for a personality, an LSDA encoding and an FDE pointer
    // encoding, in that order.
    Records r = cieWith(1, "zPLR", {});
    // Augmentation data: length, then P (0x9b: indirect, pc-relative, signed 32-bit), L, R.
    r.u8(7);
    r.u8(0x9b);
    // The personality field's offset is kept so it can be patched once the cell's address is
    // known.
    size_t field = r.bytes.size();
    r.u32(0);
    r.u8(0x1b);
    r.u8(0x1b);
    r.u8(0x0c);  // an instruction: def_cfa rsp, 8
    r.u8(0x07);
    r.u8(0x08);
    // The length is rewritten now that the tail is complete. It excludes its own four bytes.
    uint32_t length = uint32_t(r.bytes.size() - 4);
    memcpy(r.bytes.data(), &length, 4);
    // The section ends before the cell, so the pointer must leave the record to reach its value.
    const size_t sectionSize = r.bytes.size();
    const size_t cell = r.cellAfterEnd(personality);
    // This is computed after `cellAfterEnd`, whose push may have moved the buffer. The value is
    // the distance from the field itself, as pc-relative encoding requires.
    int32_t relative = int32_t(int64_t(r.address(cell)) - int64_t(r.address(field)));
    memcpy(r.bytes.data() + field, &relative, 4);
    QXDwarfCIERecord cie;
    ASSERT_TRUE(QXDwarfParseCIERecord(&cie, r.address(0), r.address(sectionSize)));
    EXPECT_EQ(cie.personalityEncoding, 0x9b);
    EXPECT_EQ(cie.personality, personality);
    EXPECT_EQ(cie.lsdaEncoding, 0x1b);
    EXPECT_EQ(cie.fdePointerEncoding, 0x1b);
    EXPECT_EQ(cie.dataAlignmentFactor, -8);
    // Three bytes: the def_cfa opcode and its two operands.
    EXPECT_EQ(cie.instructionsLength, 3u);
    EXPECT_EQ(cie.instructions, r.address(sectionSize - 3));
}

struct CIECase {
    const char* name;
    uint8_t version;
    const char* augmentation;
    std::vector<uint8_t> tail;
    bool succeeds;
};

class DwarfCIEParse : public ::testing::TestWithParam<CIECase> {};

TEST_P(DwarfCIEParse, acceptsOrRefuses) {
    const CIECase& c = GetParam();
    Records r = cieWith(c.version, c.augmentation, c.tail);
    QXDwarfCIERecord cie;
    // Each case builds a single CIE via `cieWith` whose section ends exactly at the record's end.
    EXPECT_EQ(QXDwarfParseCIERecord(&cie, r.address(0), r.end()), c.succeeds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DwarfCIEParse,
    ::testing::Values(CIECase{"no_augmentation", 1, "", {0x0c, 0x07, 0x08}, true},
                      CIECase{"version_3", 3, "zR", {1, 0x1b}, true},
                      CIECase{"signal_frame", 1, "zRS", {1, 0x1b}, true},
                      CIECase{"version_4_refused", 4, "zR", {1, 0x1b}, false},
                      CIECase{"augmentation_without_z_refused", 1, "eh", {}, false},
                      CIECase{"unknown_letter_refused", 1, "zX", {1, 0}, false},
                      CIECase{"augmentation_data_past_the_record", 1, "zR", {9, 0x1b}, false},
                      CIECase{"personality_encoding_unknown", 1, "zP", {2, 0x05, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DwarfCIE, aCIELongerThanItsSectionIsRefused) {
    test::ScopedLogContext log;
    Records r = cieWith(1, "zR", {1, 0x1b});
    // A null output record is refused even for a valid CIE.
    EXPECT_FALSE(QXDwarfParseCIERecord(nullptr, r.address(0), r.end()));
    QXDwarfCIERecord cie;
    // An end one byte short of the record must log the past-the-section error.
    EXPECT_FALSE(QXDwarfParseCIERecord(&cie, r.address(0), r.end() - 1));
    EXPECT_NE(log.log().find("runs past its section"), std::string::npos) << log.log();
    uint32_t zero = 0;
    // A zero length field must be refused with its own log message.
    memcpy(r.bytes.data(), &zero, 4);
    EXPECT_FALSE(QXDwarfParseCIERecord(&cie, r.address(0), r.end()));
    EXPECT_NE(log.log().find("Error: CIE length invalid"), std::string::npos) << log.log();
}

// One CIE with the given FDE pointer encoding, then one FDE whose start field is `start`.
Records cieAndFde(uint8_t encoding, uint32_t start, uint32_t ciePointerAdjust = 0) {
    // The FDE follows the CIE. Its length of 13 covers the CIE pointer, start, range and the empty
    // augmentation-data length, so the whole FDE is 17 bytes. Its CIE pointer, `fde + 4`, is the
    // distance from that field back to offset 0, shifted by `ciePointerAdjust`.
    Records r = cieWith(1, "zR", {1, encoding});
    size_t fde = r.bytes.size();
    r.u32(4 + 4 + 4 + 1);
    r.u32(uint32_t(fde + 4 + ciePointerAdjust));
    r.u32(start);
    r.u32(0x40);
    r.u8(0);
    return r;
}

TEST(DwarfFDE, decodesItsStartInTheCIEsEncoding) {
    const uint64_t target = 0x7777'0000'1000;
    Records pcRelative = cieAndFde(0x1b, 0x100);
    // The CIE has the same size in every buffer built here, so this offset also holds for
    // `indirect` and `dataRelative`.
    size_t fde = pcRelative.bytes.size() - 17;
    QXDwarfFDERecord record;
    QXDwarfCIERecord cie;
    ASSERT_TRUE(QXDwarfParseFDERecord(&record, true, &cie, pcRelative.address(fde),
                                      pcRelative.address(0), pcRelative.end()));
    // pc-relative: the start field's own address (FDE + 8) plus 0x100.
    EXPECT_EQ(record.initialLocation, pcRelative.address(fde + 8) + 0x100);
    EXPECT_EQ(record.addressRange, 0x40u);

    Records indirect = cieAndFde(0x9b, 0);
    const size_t sectionSize = indirect.bytes.size();
    const size_t cell = indirect.cellAfterEnd(target);
    // The indirect encoding 0x9b makes the start field the distance to a cell, and the cell holds
    // the real start.
    int32_t relative = int32_t(int64_t(indirect.address(cell)) - int64_t(indirect.address(fde + 8)));
    memcpy(indirect.bytes.data() + fde + 8, &relative, 4);
    ASSERT_TRUE(QXDwarfParseFDERecord(&record, true, &cie, indirect.address(fde),
                                      indirect.address(0), indirect.address(sectionSize)));
    EXPECT_EQ(record.initialLocation, target);

    Records dataRelative = cieAndFde(0x3b, 0x100);
    // Encoding 0x3b (data-relative) is refused for the FDE start.
    EXPECT_FALSE(QXDwarfParseFDERecord(&record, true, &cie, dataRelative.address(fde),
                                       dataRelative.address(0), dataRelative.end()));
}

TEST(DwarfFDE, aCIEPointerLeadingOutsideTheSectionIsRefused) {
    QXDwarfFDERecord record;
    QXDwarfCIERecord cie;
    // Each adjustment moves the CIE pointer off the CIE at offset 0, and every one must be
    // refused.
    for (uint32_t adjust : {4u, 0x10000u, uint32_t(-8)}) {
        Records r = cieAndFde(0x1b, 0, adjust);
        size_t fde = r.bytes.size() - 17;
        EXPECT_FALSE(
            QXDwarfParseFDERecord(&record, true, &cie, r.address(fde), r.address(0), r.end()))
            << adjust;
    }
}

TEST(DwarfFDE, offsetsPastTheSectionAreRefused) {
    Records r = cieAndFde(0x1b, 0);
    QXDwarfCIEFDEPair pair;
    // Only the FDE's own offset succeeds. The end of the buffer, its last four bytes, a zero base
    // and offset 0 (the CIE) are each refused.
    EXPECT_TRUE(QXDwarfInitFDEAtOffset(&pair, r.address(0), r.bytes.size() - 17, r.end()));
    EXPECT_FALSE(QXDwarfInitFDEAtOffset(&pair, r.address(0), r.bytes.size(), r.end()));
    EXPECT_FALSE(QXDwarfInitFDEAtOffset(&pair, r.address(0), r.bytes.size() - 4, r.end()));
    EXPECT_FALSE(QXDwarfInitFDEAtOffset(&pair, 0, 8, r.end()));
    EXPECT_FALSE(QXDwarfInitFDEAtOffset(&pair, r.address(0), 0, r.end()));
}

// A record whose length runs into the unmapped page after the image: refused, no fault.
TEST(DwarfFDE, aRecordRunningIntoUnmappedMemoryIsRefused) {
    FakeElfImage image({FakeFunction{0x100, 0x10, {}}});
    uint64_t fde = image.fde(0);
    uint32_t huge = uint32_t(FakeElfImage::kSize);
    memcpy(reinterpret_cast<void*>(fde), &huge, 4);
    QXDwarfFDERecord record;
    QXDwarfCIERecord cie;
    // No section end is passed here. The overwritten length runs past the image's mapping, and the
    // parse must return false rather than fault.
    EXPECT_FALSE(QXDwarfParseFDERecord(&record, true, &cie, fde, image.at(FakeElfImage::kEhFrame)));
}

class EhFrameHeader : public ::testing::Test {
  protected:
    // Three functions: the first two are adjacent, and a gap follows before the third at 0x200.
    EhFrameHeader()
        : image_({FakeFunction{0x100, 0x10, {}}, FakeFunction{0x110, 0x20, {}},
                  FakeFunction{0x200, 0x8, {}}}) {}
    uint8_t* header() { return image_.bytes() + FakeElfImage::kHeader; }
    // `offset` is relative to the image start. `find` converts it to an address before the lookup.
    bool find(uint64_t offset, uint64_t* fde) {
        return QXEhFrameHeaderFindFDE(image_.at(FakeElfImage::kHeader),
                                      image_.at(FakeElfImage::kEhFrame), image_.at(offset), fde);
    }
    FakeElfImage image_;
};

TEST_F(EhFrameHeader, findsTheLastEntryAtOrBelowThePC) {
    uint64_t fde = 0;
    // The search takes the last entry at or below the PC without checking the function's range.
    // 0x1ff maps to the second function although it ends at 0x130, and 0x900 maps to the third.
    for (auto [offset, index] : {std::pair<uint64_t, size_t>{0x100, 0},
                                 {0x10f, 0},
                                 {0x110, 1},
                                 {0x1ff, 1},
                                 {0x200, 2},
                                 {0x900, 2}}) {
        ASSERT_TRUE(find(offset, &fde)) << offset;
        EXPECT_EQ(fde, image_.fde(index)) << offset;
    }
    // A PC below the first entry has no entry at or below it.
    EXPECT_FALSE(find(0xff, &fde));
}

// Byte 0 is the header's version and byte 1 is the encoding of the .eh_frame pointer. A bad value
// in either, a null header or an unmapped header all give 0.
TEST_F(EhFrameHeader, namesItsFrameSectionUnlessItCannotBeRead) {
    const uint64_t headerAddress = image_.at(FakeElfImage::kHeader);
    EXPECT_EQ(QXEhFrameHeaderFrameSection(headerAddress), image_.at(FakeElfImage::kEhFrame));
    header()[0] = 2;  // version
    EXPECT_EQ(QXEhFrameHeaderFrameSection(headerAddress), 0u);
    header()[0] = 1;
    header()[1] = 0x0f;  // not an encoding at all
    EXPECT_EQ(QXEhFrameHeaderFrameSection(headerAddress), 0u);
    EXPECT_EQ(QXEhFrameHeaderFrameSection(0), 0u);
    EXPECT_EQ(QXEhFrameHeaderFrameSection(image_.at(FakeElfImage::kSize)), 0u);  // unmapped
}

TEST_F(EhFrameHeader, refusesCorruptHeaders) {
    uint64_t fde = 0;
    // Each corruption is undone before the next, so only one fault is present at a time.
    header()[0] = 2;  // version
    EXPECT_FALSE(find(0x100, &fde));
    header()[0] = 1;
    header()[3] = 0x1b;  // a table encoding the linkers do not write
    EXPECT_FALSE(find(0x100, &fde));
    // 0x3b, data-relative signed 32-bit, is the table encoding that the lookup accepts.
    header()[3] = 0x3b;
    uint32_t count = 0x00ffffff;  // a table running far past the mapping
    // The entry count is at header byte 8, after the four header bytes and the four-byte .eh_frame
    // pointer.
    memcpy(header() + 8, &count, 4);
    EXPECT_FALSE(find(0x100, &fde));
    count = 3;
    memcpy(header() + 8, &count, 4);
    int32_t before = -int32_t(FakeElfImage::kHeader);  // an FDE before .eh_frame
    // The table starts at byte 12, and each entry is a start then an FDE field. Byte 16 is the
    // first entry's FDE, set to point at the image start, which lies before .eh_frame.
    memcpy(header() + 12 + 4, &before, 4);
    EXPECT_FALSE(find(0x100, &fde));
    // Only the corrupted entry is refused. The second function's entry is still found.
    EXPECT_TRUE(find(0x110, &fde));
}

}  // namespace
}  // namespace wv
