/* Mixes old-style heads, split and on one line, with a comment's lookalike. */
int
f(a, b)
char a; int *b;
{
}
#ifdef X
g(c) float c; {
}
#else
/*
 * h(x)
 */
h(x) {
}
#endif
