/*
 * Evaluates a DWARF expression on a fixed-size stack of 64-bit values, reading registers from a
 * saved machine context and memory through the unwind memory reader. QXDwarfEvalulateExpression
 * drives a run: QXDwarfExpressionMachineInit zeroes the machine and pushes the caller's initial
 * value, QXDwarfExpressionMachinePrepareForExecution reads the ULEB128 block length at the
 * expression address and sets cursor and end, opcodes then execute one at a time until the cursor
 * reaches end, and QXDwarfExpressionMachineGetResult reads the top of the stack. A stack underflow
 * or overflow sets stackPointer to null, which every later stack call treats as an invalid stack,
 * so one bad step makes the rest of the run fail. Only a small set of DW_OP opcodes is accepted;
 * any other opcode ends evaluation with false.
 */
#include "sdk/crash/unwind/QXDwarfExpression.h"

#include <cstring>

#include "sdk/crash/context/QXContext.h"
#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/context/QXUtility.h"
#include "sdk/crash/unwind/QXUnwindMemory.h"
#include "sdk/crash/unwind/QXUnwindReader.h"

namespace wv {
namespace {

// One past the last slot; a push that finds the pointer here is an overflow.
uint64_t* stackEnd(QXDwarfExpressionMachine* machine) {
    return machine->stack + kQXDwarfExpressionStackSize;
}

// The stack is empty when the pointer sits at the first slot; a null pointer never equals it, so
// callers check validity first.
bool empty(QXDwarfExpressionMachine* machine) { return machine->stackPointer == machine->stack; }

// Operands come from the block only: a reader over what is left of it.
QXUnwindReader operands(const QXDwarfExpressionMachine* machine) {
    // Bounding the reader by end makes a truncated operand set reader.failed instead of reading
    // past the block; callers copy reader.cursor back only when the read succeeded.
    return {machine->cursor, machine->end, false};
}

bool QXDwarfExpressionMachineExecute_deref(QXDwarfExpressionMachine* machine) {
    // Pops an address and replaces it with the 8-byte word stored there; a failed read makes the
    // opcode, and so the whole evaluation, fail.
    uint64_t address = QXDwarfExpressionStackPop(machine);
    QXLogWarnTrace("DW_OP_deref value %p\n", reinterpret_cast<void*>(address));
    uint64_t value;
    if (!QXUnwindReadMemory(address, &value, sizeof(value))) {
        QXLogWarn("Error: DW_OP_deref failed to read memory\n");
        return false;
    }
    return QXDwarfExpressionStackPush(machine, value);
}

bool QXDwarfExpressionMachineExecute_dup(QXDwarfExpressionMachine* machine) {
    uint64_t value = QXDwarfExpressionStackPeek(machine);
    QXLogWarnTrace("DW_OP_dup value %lu\n", static_cast<unsigned long>(value));
    return QXDwarfExpressionStackPush(machine, value);
}

bool QXDwarfExpressionMachineExecute_swap(QXDwarfExpressionMachine* machine) {
    QXLogWarnTrace("DW_OP_swap\n");
    // a is the old top and b the entry below it; pushing a first leaves b on top. Example: stack
    // [1, 2] with 2 on top becomes [2, 1].
    uint64_t a = QXDwarfExpressionStackPop(machine);
    uint64_t b = QXDwarfExpressionStackPop(machine);
    return QXDwarfExpressionStackPush(machine, a) && QXDwarfExpressionStackPush(machine, b);
}

bool QXDwarfExpressionMachineExecute_and(QXDwarfExpressionMachine* machine) {
    QXLogWarnTrace("DW_OP_plus_and\n");
    // Both operands are consumed and one result replaces them, so the stack shrinks by one entry.
    uint64_t a = QXDwarfExpressionStackPop(machine);
    uint64_t b = QXDwarfExpressionStackPop(machine);
    return QXDwarfExpressionStackPush(machine, b & a);
}

bool QXDwarfExpressionMachineExecute_plus(QXDwarfExpressionMachine* machine) {
    QXLogWarnTrace("DW_OP_plus\n");
    uint64_t a = QXDwarfExpressionStackPop(machine);
    uint64_t b = QXDwarfExpressionStackPop(machine);
    // Unsigned addition, so the sum wraps modulo 2^64.
    return QXDwarfExpressionStackPush(machine, b + a);
}

bool QXDwarfExpressionMachineExecute_plus_uconst(QXDwarfExpressionMachine* machine) {
    // The stack operand is popped before the ULEB128 operand is read. Example: top 0x1000 with
    // operand 0x10 pushes 0x1010.
    uint64_t a = QXDwarfExpressionStackPop(machine);
    QXUnwindReader reader = operands(machine);
    uint64_t operand = reader.uleb128();
    if (reader.failed) return false;
    machine->cursor = reader.cursor;
    QXLogWarnTrace("DW_OP_plus_uconst value %lu\n", static_cast<unsigned long>(a + operand));
    return QXDwarfExpressionStackPush(machine, a + operand);
}

bool QXDwarfExpressionMachineExecute_ne(QXDwarfExpressionMachine* machine) {
    QXLogWarnTrace("DW_OP_ne\n");
    uint64_t a = QXDwarfExpressionStackPop(machine);
    uint64_t b = QXDwarfExpressionStackPop(machine);
    // Pushes 1 when the two top values differ and 0 when they match.
    return QXDwarfExpressionStackPush(machine, a != b ? 1 : 0);
}

bool QXDwarfExpressionMachineExecute_litN(QXDwarfExpressionMachine* machine, uint8_t opcode) {
    // Opcodes 0x30..0x4f are 32 literal forms, so the pushed value is 0..31; for example 0x35
    // pushes 5.
    QXLogWarnTrace("DW_OP_lit %u\n", unsigned(opcode - 0x30));
    return QXDwarfExpressionStackPush(machine, opcode - 0x30);
}

bool QXDwarfExpressionMachineExecute_bregN(QXDwarfExpressionMachine* machine, uint8_t opcode) {
    int n = opcode - 0x70;
    // Opcodes 0x70..0x8f give n from 0 to 31, but only register numbers below 17 are accepted.
    if (n >= 17) {
        QXLogWarn("Error: DW_OP_breg invalid register number\n");
        return false;
    }
    QXUnwindReader reader = operands(machine);
    int64_t offset = reader.sleb128();
    if (reader.failed) return false;
    machine->cursor = reader.cursor;
    QXLogWarnTrace("DW_OP_breg %d value %d\n", n, static_cast<int>(offset));
    uint64_t value = QXDwarfUnwindGetRegisterValue(machine->registers, uint64_t(n));
    // The signed offset is added as unsigned with wraparound: a register holding 0x7ff0 with
    // offset -8 pushes 0x7fe8.
    return QXDwarfExpressionStackPush(machine, value + static_cast<uint64_t>(offset));
}

bool QXDwarfExpressionMachineExecute_deref_size(QXDwarfExpressionMachine* machine) {
    uint64_t address = QXDwarfExpressionStackPop(machine);
    QXUnwindReader reader = operands(machine);
    uint8_t size = reader.u8();
    if (reader.failed) return false;
    machine->cursor = reader.cursor;
    QXLogWarnTrace("DW_OP_deref_size %p size %u\n", reinterpret_cast<void*>(address),
                   unsigned(size));
    // Only these sizes fit in the 64-bit stack slot.
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        QXLogWarn("Error: unrecognized DW_OP_deref_size argument %x\n", unsigned(size));
        return false;
    }
    uint64_t value = 0;  // little-endian: the low bytes are the value, zero-extended
    // Example: size 2 over the bytes 0x34 0x12 leaves 0x1234 in value.
    if (!QXUnwindReadMemory(address, &value, size)) return false;
    return QXDwarfExpressionStackPush(machine, value);
}

}  // namespace

void QXDwarfExpressionStackInit(QXDwarfExpressionMachine* machine) {
    if (!QXIsValidPointer(machine)) return;
    // Zeroing clears values left from an earlier run, and the stack starts empty.
    memset(machine->stack, 0, sizeof(machine->stack));
    machine->stackPointer = machine->stack;
}

bool QXDwarfExpressionStackIsValid(const QXDwarfExpressionMachine* machine) {
    // A full stack, with the pointer at stack + size, is valid; a pointer nulled after an overflow
    // or underflow fails both bounds, so the machine stays invalid from then on.
    return QXIsValidPointer(machine) && machine->stackPointer >= machine->stack &&
           machine->stackPointer <= machine->stack + kQXDwarfExpressionStackSize;
}

bool QXDwarfExpressionStackPush(QXDwarfExpressionMachine* machine, uint64_t value) {
    if (!QXDwarfExpressionStackIsValid(machine)) return false;
    if (machine->stackPointer == stackEnd(machine)) {
        // An overflow nulls the stack pointer instead of writing past the array; every later push,
        // peek or pop then fails or returns 0.
        machine->stackPointer = nullptr;
        return false;
    }
    *machine->stackPointer++ = value;
    return true;
}

uint64_t QXDwarfExpressionStackPeek(QXDwarfExpressionMachine* machine) {
    if (!QXDwarfExpressionStackIsValid(machine)) return 0;
    if (empty(machine)) {
        // Peeking an empty stack counts as an underflow: it returns 0 and nulls the pointer, so
        // callers detect it through QXDwarfExpressionStackIsValid.
        machine->stackPointer = nullptr;
        return 0;
    }
    return machine->stackPointer[-1];
}

uint64_t QXDwarfExpressionStackPop(QXDwarfExpressionMachine* machine) {
    if (!QXDwarfExpressionStackIsValid(machine)) return 0;
    if (empty(machine)) {
        machine->stackPointer = nullptr;
        return 0;
    }
    // Pre-decrement, because the pointer always addresses the first free slot.
    return *--machine->stackPointer;
}

bool QXDwarfExpressionMachineInit(QXDwarfExpressionMachine* machine, uint64_t expression,
                                  const QXMachineContextX86_64* context, uint64_t initialValue) {
    if (!QXIsValidPointer(machine)) return false;
    // The whole machine is zeroed before the address check, so even a rejected machine has null
    // cursor and end.
    memset(machine, 0, sizeof(*machine));
    if (expression < kQXInvalidAddressLimit) return false;
    machine->cursor = reinterpret_cast<const uint8_t*>(expression);
    machine->registers = context;
    QXDwarfExpressionStackInit(machine);
    // The initial value is the first stack entry; the unwinder's callers pass the CFA for register
    // rules and 0 for a CFA expression.
    return QXDwarfExpressionStackPush(machine, initialValue);
}

bool QXDwarfExpressionMachinePrepareForExecution(QXDwarfExpressionMachine* machine) {
    if (!QXIsValidPointer(machine) || !QXIsValidPointer(machine->cursor)) {
        QXLogWarn("Error: invalid inputs\n");
        return false;
    }
    // The length ends within ten bytes; the block itself was checked by the caller.
    QXUnwindReader reader{machine->cursor, machine->cursor + 10, false};
    // Ten bytes is the longest ULEB128 encoding of a 64-bit value, at 7 bits per byte. Example: a
    // first byte of 0x03 gives length 3, so the cursor moves past that byte and end lies 3 bytes
    // after it.
    uint64_t length = reader.uleb128();
    if (reader.failed || length == 0) {
        QXLogWarn("Error: DWARF expression length is zero\n");
        return false;
    }
    machine->cursor = reader.cursor;
    machine->end = reader.cursor + length;
    return true;
}

bool QXDwarfExpressionMachineIsFinished(const QXDwarfExpressionMachine* machine) {
    if (!QXIsValidPointer(machine)) {
        QXLogWarn("Error: invalid inputs\n");
        return true;
    }
    if (!QXIsValidPointer(machine->cursor) || !QXIsValidPointer(machine->end)) {
        QXLogWarn("Error: DWARF machine pointers invalid\n");
        return true;
    }
    if (!QXDwarfExpressionStackIsValid(machine)) {
        QXLogWarn("Error: DWARF machine stack invalid\n");
        return true;
    }
    // A broken pointer or an invalid stack counts as finished so the driving loop stops;
    // QXDwarfExpressionMachineGetResult then rejects the run.
    return machine->cursor >= machine->end;
}

bool QXDwarfExpressionMachineExecuteNextOpcode(QXDwarfExpressionMachine* machine) {
    // Refuses to read once the cursor reaches end, so an opcode byte is never taken from past the
    // block.
    if (!QXIsValidPointer(machine) || machine->cursor >= machine->end) return false;
    // The opcode byte is consumed before dispatch, so operand readers start at the byte after it.
    uint8_t opcode = *machine->cursor++;
    if (opcode >= 0x30 && opcode <= 0x4f)
        return QXDwarfExpressionMachineExecute_litN(machine, opcode);
    if (opcode >= 0x70 && opcode <= 0x8f)
        return QXDwarfExpressionMachineExecute_bregN(machine, opcode);
    switch (opcode) {
        case 0x06:
            return QXDwarfExpressionMachineExecute_deref(machine);
        case 0x12:
            return QXDwarfExpressionMachineExecute_dup(machine);
        case 0x16:
            return QXDwarfExpressionMachineExecute_swap(machine);
        case 0x1a:
            return QXDwarfExpressionMachineExecute_and(machine);
        case 0x22:
            return QXDwarfExpressionMachineExecute_plus(machine);
        case 0x23:
            return QXDwarfExpressionMachineExecute_plus_uconst(machine);
        case 0x2e:
            return QXDwarfExpressionMachineExecute_ne(machine);
        case 0x94:
            return QXDwarfExpressionMachineExecute_deref_size(machine);
        default:
            QXLogWarn("Error: Unrecognized DWARF expression opcode 0x%x\n", unsigned(opcode));
            return false;
    }
}

bool QXDwarfExpressionMachineGetResult(QXDwarfExpressionMachine* machine, uint64_t* result) {
    if (!QXIsValidPointer(machine) || !QXIsValidPointer(result)) return false;
    // Requires every opcode to have run, with the cursor exactly at end.
    if (machine->cursor != machine->end) {
        QXLogWarn("Error: DWARF expression hasn't completed execution\n");
        return false;
    }
    *result = QXDwarfExpressionStackPeek(machine);
    if (!QXDwarfExpressionStackIsValid(machine)) {
        *result = 0;
        return false;
    }
    return true;
}

bool QXDwarfEvalulateExpression(uint64_t expression, const QXMachineContextX86_64* context,
                                uint64_t initialValue, uint64_t* result) {
    QXLogWarnTrace("starting at %p with initial value %lx\n", reinterpret_cast<void*>(expression),
                   static_cast<unsigned long>(initialValue));
    // Addresses below kQXInvalidAddressLimit are rejected before any memory is touched.
    if (expression < kQXInvalidAddressLimit || !QXIsValidPointer(result)) {
        QXLogWarn("Error: inputs invalid\n");
        return false;
    }
    // The machine lives on this stack frame and Init resets it fully, so nothing carries over
    // between evaluations.
    QXDwarfExpressionMachine machine;
    if (!QXDwarfExpressionMachineInit(&machine, expression, context, initialValue)) {
        QXLogWarn("Error: unable to init DWARF expression machine\n");
        return false;
    }
    if (!QXDwarfExpressionMachinePrepareForExecution(&machine)) {
        QXLogWarn("Error: unable to prepare for execution\n");
        return false;
    }
    // Each pass runs one opcode; the loop ends when the cursor reaches end or the machine turns
    // invalid, and any failing opcode aborts the whole evaluation.
    while (!QXDwarfExpressionMachineIsFinished(&machine)) {
        if (!QXDwarfExpressionMachineExecuteNextOpcode(&machine)) {
            QXLogWarn("Error: failed to execute DWARF machine opcode\n");
            return false;
        }
    }
    if (!QXDwarfExpressionMachineGetResult(&machine, result)) {
        QXLogWarn("Error: failed to get DWARF expression result\n");
        return false;
    }
    QXLogWarnTrace("successfully computed expression result\n");
    return true;
}

}  // namespace wv
