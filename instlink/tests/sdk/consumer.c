/* A C99 program against an installed instlink: parses and opens the resource
 * given on the command line (an open time-out of 0, as PyVISA passes),
 * identifies the instrument and prints its answer.
 *   consumer_c "TCPIP::127.0.0.1::8888::SOCKET::NFM" */
#include <instlink/visa.h>
#include <stdio.h>
#include <string.h>

/* Reports `what` with the description of `status`, closes the resource manager and returns 1, so
   each failure in main can end with one return. */
static int Fail(ViSession rm, const char* what, ViStatus status) {
    char text[256];
    viStatusDesc(rm, status, text);
    fprintf(stderr, "%s: %s\n", what, text);
    viClose(rm);
    return 1;
}

int main(int argc, char** argv) {
    ViSession rm = VI_NULL, vi = VI_NULL;
    ViUInt16 type = 0, board = 0;
    char rsrcClass[VI_FIND_BUFLEN], expanded[VI_FIND_BUFLEN], alias[VI_FIND_BUFLEN];
    unsigned char answer[256];
    ViUInt32 count = 0, got = 0;
    ViStatus status;
    if (argc != 2) return 2;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) return 1;
    status = viParseRsrcEx(rm, argv[1], &type, &board, rsrcClass, expanded, alias);
    if (status != VI_SUCCESS) return Fail(rm, "viParseRsrcEx", status);
    printf("%s: interface %u, board %u, class %s\n", expanded, (unsigned)type, (unsigned)board, rsrcClass);
    status = viOpen(rm, argv[1], VI_NO_LOCK, VI_TMO_IMMEDIATE, &vi);
    if (status != VI_SUCCESS) return Fail(rm, "viOpen", status);
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5000);
    status = viWrite(vi, (ViConstBuf) "*IDN?\n", 6, &count);
    if (status != VI_SUCCESS) return Fail(rm, "viWrite", status);
    /* Reads until a read ends for another reason than a full buffer. Each read continues at
       `answer + got` and may fill at most 255 - got bytes, so one byte always stays free for the
       terminator. Example: a 300-byte answer stops at 255 bytes. */
    do {
        status = viRead(vi, answer + got, (ViUInt32)(sizeof answer - 1 - got), &count);
        got += count;
    } while (status == VI_SUCCESS_MAX_CNT && got < sizeof answer - 1);
    /* Only negative statuses are errors, so warnings such as a read stopped at 255 bytes still
       print. */
    if (status < 0) return Fail(rm, "viRead", status);
    answer[got] = '\0';
    printf("IDN: %s", (const char*)answer);
    viClose(vi);
    viClose(rm);
    /* Exits 0 only if the answer starts with "Velmar,". */
    return strncmp((const char*)answer, "Velmar,", 7) == 0 ? 0 : 1;
}
