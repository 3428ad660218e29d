/* Counting words on standard input. */
#include <ctype.h>
#include <stdio.h>

extern int push();

long words, lines;

char *skip(s)
register char *s;
{
	while (*s && isspace(*s))
		s++;
	return s;
}

count(fp) FILE *fp; {
	/* An int, so that EOF stays distinct from each byte getc can return. */
	int c, inword = 0;

	while ((c = getc(fp)) != EOF) {
		if (c == '\n')
			lines++;
		if (isspace(c))
			inword = 0;
		else if (!inword) {
			/* Counted at its first character, so a word ended by EOF counts too. */
			inword = 1;
			words++;
		}
	}
}

main(argc, argv)
int argc;
char **argv;
{
	count(stdin);
	printf("%ld %ld\n", lines, words);
	return 0;
}
