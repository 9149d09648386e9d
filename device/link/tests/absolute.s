    .syntax unified
    .section __TEXT,__text,regular,pure_instructions
    .thumb
    .globl _absolute
    .thumb_func _absolute
_absolute:
    movw r0, :lower16:_counter
    movt r0, :upper16:_counter
    bx lr
