/* A small integer stack, written the old way. */
#include <stdio.h>

#define DEPTH 64

static int items[DEPTH];
static int top;

int
push(v)
int v;
{
	if (top == DEPTH)
		return -1;
	items[top++] = v;
	return 0;
}

int pop(vp)
int *vp;
{
	if (top == 0)
		return -1;
	*vp = items[--top];
	return 0;
}

int depth()
{
	return top;
}

static void dump(fp, label)
FILE *fp;		/* where to write */
char *label;
{
	int i;

	fprintf(fp, "%s:", label);
	for (i = 0; i < top; i++)
		fprintf(fp, " %d", items[i]);
	putc('\n', fp);
}
