/* The image's own header, by the name a static destructor's registration gives it. */
extern char __dso_handle;
void* const handle = &__dso_handle;
int main(void) { return 0; }
