extern int imported(int);
int main(int argc, char **argv) { (void)argv; return imported(argc); }
