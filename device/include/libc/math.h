/* The C library's mathematics (the phone's Darwin, 32- and 64-bit: long double is double). */
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
#define M_E 2.71828182845904523536028747135266250
#define M_LN2 0.693147180559945309417232121458176568
#define M_LN10 2.30258509299404568401799145468436421
#define M_PI 3.14159265358979323846264338327950288
#define M_PI_2 1.57079632679489661923132169163975144
#define M_PI_4 0.785398163397448309615660845819875721
#define M_1_PI 0.318309886183790671537767526745028724
#define M_2_PI 0.636619772367581343075535053490057448
#define M_SQRT2 1.41421356237309504880168872420969808
#define M_SQRT1_2 0.707106781186547524400844362104849039

typedef float float_t;
typedef double double_t;
#define HUGE_VAL __builtin_huge_val()
#define HUGE_VALF __builtin_huge_valf()
#define HUGE_VALL __builtin_huge_vall()
#define INFINITY __builtin_inff()
#define NAN __builtin_nanf("")
#define FP_NAN 1
#define FP_INFINITE 2
#define FP_ZERO 3
#define FP_NORMAL 4
#define FP_SUBNORMAL 5
#define FP_ILOGB0 (-2147483647 - 1)
#define FP_ILOGBNAN (-2147483647 - 1)
#define MATH_ERRNO 1
#define MATH_ERREXCEPT 2
#define math_errhandling MATH_ERREXCEPT
#define fpclassify(x) __builtin_fpclassify(FP_NAN, FP_INFINITE, FP_NORMAL, FP_SUBNORMAL, FP_ZERO, x)
#define isfinite(x) __builtin_isfinite(x)
#define isinf(x) __builtin_isinf(x)
#define isnan(x) __builtin_isnan(x)
#define isnormal(x) __builtin_isnormal(x)
#define signbit(x) __builtin_signbit(x)
#define isgreater(x, y) __builtin_isgreater(x, y)
#define isgreaterequal(x, y) __builtin_isgreaterequal(x, y)
#define isless(x, y) __builtin_isless(x, y)
#define islessequal(x, y) __builtin_islessequal(x, y)
#define islessgreater(x, y) __builtin_islessgreater(x, y)
#define isunordered(x, y) __builtin_isunordered(x, y)

/* Each function in its double, float and long double forms. */
#define QK_MATH_1(name) double name(double); float name##f(float); long double name##l(long double);
#define QK_MATH_2(name) \
    double name(double, double); float name##f(float, float); long double name##l(long double, long double);
#define QK_MATH_R(result, name) \
    result name(double); result name##f(float); result name##l(long double);

QK_MATH_1(acos) QK_MATH_1(asin) QK_MATH_1(atan) QK_MATH_2(atan2) QK_MATH_1(ceil) QK_MATH_1(cos)
QK_MATH_1(cosh) QK_MATH_1(exp) QK_MATH_1(fabs) QK_MATH_1(floor) QK_MATH_2(fmod) QK_MATH_1(log)
QK_MATH_1(log10) QK_MATH_2(pow) QK_MATH_1(sin) QK_MATH_1(sinh) QK_MATH_1(sqrt) QK_MATH_1(tan)
QK_MATH_1(tanh) QK_MATH_1(acosh) QK_MATH_1(asinh) QK_MATH_1(atanh) QK_MATH_1(cbrt)
QK_MATH_2(copysign) QK_MATH_1(erf) QK_MATH_1(erfc) QK_MATH_1(exp2) QK_MATH_1(expm1) QK_MATH_2(fdim)
QK_MATH_2(fmax) QK_MATH_2(fmin) QK_MATH_2(hypot) QK_MATH_1(lgamma) QK_MATH_1(log1p) QK_MATH_1(log2)
QK_MATH_1(logb) QK_MATH_1(nearbyint) QK_MATH_2(nextafter) QK_MATH_2(remainder) QK_MATH_1(rint)
QK_MATH_1(round) QK_MATH_1(tgamma) QK_MATH_1(trunc)
QK_MATH_R(int, ilogb) QK_MATH_R(long, lrint) QK_MATH_R(long, lround) QK_MATH_R(long long, llrint)
QK_MATH_R(long long, llround)

double frexp(double, int*); float frexpf(float, int*); long double frexpl(long double, int*);
double ldexp(double, int); float ldexpf(float, int); long double ldexpl(long double, int);
double modf(double, double*); float modff(float, float*); long double modfl(long double, long double*);
double scalbn(double, int); float scalbnf(float, int); long double scalbnl(long double, int);
double scalbln(double, long); float scalblnf(float, long); long double scalblnl(long double, long);
double fma(double, double, double); float fmaf(float, float, float);
long double fmal(long double, long double, long double);
double remquo(double, double, int*); float remquof(float, float, int*);
long double remquol(long double, long double, int*);
double nexttoward(double, long double); float nexttowardf(float, long double);
long double nexttowardl(long double, long double);
double nan(const char*); float nanf(const char*); long double nanl(const char*);

#undef QK_MATH_1
#undef QK_MATH_2
#undef QK_MATH_R
#ifdef __cplusplus
}
#endif
