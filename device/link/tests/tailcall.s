    .syntax unified
    .section __TEXT,__text,regular,pure_instructions
    .thumb
    .globl _tailCall
    .thumb_func _tailCall
_tailCall:
    b.w _armFunction
