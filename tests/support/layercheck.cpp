// Linked with one engine layer and those below it, whole: it builds only while no object of
// those layers refers to a layer above.
int main(void)
{
	return 0;
}
