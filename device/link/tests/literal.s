@ Literal words holding differences: a Thumb function's address relative to the pc,
@ and a data word's distance to it.
    .syntax unified
    .section __TEXT,__text,regular,pure_instructions
    .thumb
    .globl _literalTarget
    .thumb_func _literalTarget
    .p2align 2
_literalTarget:
    movs r0, #42
    bx lr
    .globl _literalAddress
    .thumb_func _literalAddress
    .p2align 2
_literalAddress:
    ldr r0, Lword
Lpc:
    add r0, pc
    bx lr
    .p2align 2
    .data_region
Lword:
    .long _literalTarget - (Lpc + 4)
    .end_data_region
    .section __DATA,__data
    .globl _difference
_difference:
    .long _literalTarget - _difference
