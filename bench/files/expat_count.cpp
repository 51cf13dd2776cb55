// Reference pass: expat over the file, counting start elements and nothing else.
#include <expat.h>

#include <cstdio>

// Main passes the address of its local counter as the user data, so each element start expat
// reports adds one to it.
static void on_start(void* count, const XML_Char*, const XML_Char**) { ++*static_cast<long*>(count); }

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    long count = 0;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &count);
    XML_SetStartElementHandler(p, on_start);
    static char buf[65536];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        // A read of zero bytes is passed as the final chunk, so expat checks that the document is
        // complete. A parse error ends the run with status 1.
        if (XML_Parse(p, buf, static_cast<int>(n), n == 0) == XML_STATUS_ERROR) return 1;
        if (n == 0) break;
    }
    XML_ParserFree(p);
    std::fclose(f);
    std::printf("elements=%ld\n", count);
    return 0;
}
