/* Pairs a prototype-style head with an empty-list head under #elif. */
static int add(int a, int b)
{
}
#if A
#elif B
k() {}
#endif
