/* Exports the first entry point of the driver manager and nothing else. */
typedef short SQLRETURN;
SQLRETURN SQLAllocHandle(short type, void* input, void** output) {
    (void)type;
    (void)input;
    *output = 0;
    return -1;
}
