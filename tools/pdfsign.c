/* pdfsign -- the command-line front end of libpdfsign: signs PDF files,
 * tells whether they are signed and verifies their signatures, through the
 * library's public C interface only.
 *
 * Exit status: 0 success (signed and valid, "yes"), 1 a negative answer or a
 * failed signing, 2 usage errors and files that cannot be read. */
#define _GNU_SOURCE
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "pdfsign.h"

#ifndef PDFSIGN_VERSION
#define PDFSIGN_VERSION "unknown"
#endif

enum { EXIT_YES = 0, EXIT_NO = 1, EXIT_TROUBLE = 2 };

static const char usage_text[] =
    "usage: pdfsign sign IN.pdf OUT.pdf --cert FILE [--password-file FILE | --password-env NAME]\n"
    "                    [--reason TEXT] [--location TEXT] [--visible PAGE:X,Y,W,H]\n"
    "       pdfsign verify FILE...\n"
    "       pdfsign is-signed FILE\n"
    "       pdfsign --help | --version\n";

static const char help_text[] =
    "\n"
    "Commands:\n"
    "  sign       write a signed copy of IN.pdf to OUT.pdf (they may be the same file)\n"
    "  verify     check every signature of each FILE and print one JSON report per line;\n"
    "             exit 0 when every file is signed and every signature valid, 1 when a\n"
    "             file is unsigned or a signature invalid, 2 when a file cannot be read\n"
    "  is-signed  print yes or no; exit 0 for yes, 1 for no, 2 when FILE cannot be read\n"
    "\n"
    "Options of sign:\n"
    "  --cert FILE           credentials: PEM (certificate and RSA key) or PKCS#12\n"
    "  --password-file FILE  read the PKCS#12 password from the first line of FILE\n"
    "  --password-env NAME   read the PKCS#12 password from the environment variable NAME\n"
    "                        (without either, a PKCS#12 password is asked for when standard\n"
    "                        input is a terminal, and taken as empty otherwise)\n"
    "  --reason TEXT         reason written into the signature (default \"Document Approval\")\n"
    "  --location TEXT       location written into the signature (default \"Quenvale\")\n"
    "  --visible P:X,Y,W,H   draw the signature on page P in the box at X,Y (lower-left\n"
    "                        corner) of width W and height H, in points\n";

static int usage_error(const char *message) {
    if (message) fprintf(stderr, "pdfsign: %s\n", message);
    fputs(usage_text, stderr);
    return EXIT_TROUBLE;
}

/* ---- Passwords ----------------------------------------------------------- */

/* A password held in memory of its own, wiped when released. */
struct password {
    char *text; /* NULL: none given */
    size_t size;
};

static void password_release(struct password *pw) {
    if (pw->text) {
        explicit_bzero(pw->text, pw->size);
        free(pw->text);
    }
    pw->text = NULL;
    pw->size = 0;
}

/* Keeps the first line of text (without its line end) as the password. */
static int password_from_text(struct password *pw, const char *text, size_t len) {
    size_t line = 0;
    while (line < len && text[line] != '\n' && text[line] != '\r') line++;
    pw->size = line + 1;
    pw->text = malloc(pw->size);
    if (!pw->text) return -1;
    memcpy(pw->text, text, line);
    pw->text[line] = 0;
    return 0;
}

static int password_from_file(struct password *pw, const char *path) {
    char buffer[4096];
    FILE *file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "pdfsign: cannot open password file %s: %s\n", path, strerror(errno));
        return -1;
    }
    size_t len = fread(buffer, 1, sizeof buffer, file);
    int failed = ferror(file);
    fclose(file);
    int result = failed ? -1 : password_from_text(pw, buffer, len);
    explicit_bzero(buffer, sizeof buffer);
    if (result) fprintf(stderr, "pdfsign: cannot read password file %s\n", path);
    return result;
}

static int password_from_env(struct password *pw, const char *name) {
    const char *value = getenv(name);
    if (!value) {
        fprintf(stderr, "pdfsign: environment variable %s is not set\n", name);
        return -1;
    }
    return password_from_text(pw, value, strlen(value));
}

/* Asks on the terminal with echo switched off. */
static int password_from_prompt(struct password *pw, const char *cert_path) {
    struct termios saved, quiet;
    char buffer[1024];
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return -1;
    quiet = saved;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    fprintf(stderr, "Password for %s: ", cert_path);
    fflush(stderr);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    char *line = fgets(buffer, sizeof buffer, stdin);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputc('\n', stderr);
    int result = line ? password_from_text(pw, buffer, strlen(buffer)) : -1;
    explicit_bzero(buffer, sizeof buffer);
    return result;
}

/* PEM credentials carry no password; anything else is a PKCS#12 container. */
static int credentials_are_pem(const char *path) {
    FILE *file = fopen(path, "rb");
    if (!file) return 0;
    char chunk[65536];
    size_t len = fread(chunk, 1, sizeof chunk, file);
    fclose(file);
    return memmem(chunk, len, "-----BEGIN", 10) != NULL;
}

/* ---- sign ------------------------------------------------------------------ */

struct sign_args {
    const char *input, *output, *cert, *reason, *location;
    const char *password_file, *password_env;
    int visible, page;
    float x, y, width, height;
};

/* Reads PAGE:X,Y,W,H. */
static int parse_box(const char *text, struct sign_args *a) {
    char *end;
    long page = strtol(text, &end, 10);
    if (end == text || *end != ':' || page < 1 || page > 1000000) return -1;
    float *values[4] = {&a->x, &a->y, &a->width, &a->height};
    const char *at = end + 1;
    for (int i = 0; i < 4; i++) {
        *values[i] = strtof(at, &end);
        if (end == at || *end != (i < 3 ? ',' : '\0') || !isfinite(*values[i])) return -1;
        at = end + 1;
    }
    a->visible = 1;
    a->page = (int)page;
    return 0;
}

static int parse_sign_args(int argc, char **argv, struct sign_args *a) {
    int positional = 0;
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        const char **target = NULL;
        if (strcmp(arg, "--cert") == 0) target = &a->cert;
        else if (strcmp(arg, "--reason") == 0) target = &a->reason;
        else if (strcmp(arg, "--location") == 0) target = &a->location;
        else if (strcmp(arg, "--password-file") == 0) target = &a->password_file;
        else if (strcmp(arg, "--password-env") == 0) target = &a->password_env;
        else if (strcmp(arg, "--visible") == 0) {
            if (i + 1 >= argc || parse_box(argv[++i], a) != 0)
                return usage_error("--visible takes PAGE:X,Y,W,H, for example 1:36,36,200,50");
            continue;
        } else if (strcmp(arg, "--password") == 0) {
            return usage_error("passwords are not taken on the command line: use --password-file or --password-env");
        } else if (arg[0] == '-' && arg[1] == '-') {
            fprintf(stderr, "pdfsign: unknown option %s\n", arg);
            return usage_error(NULL);
        } else {
            if (positional == 0) a->input = arg;
            else if (positional == 1) a->output = arg;
            else return usage_error("sign takes one input and one output file");
            positional++;
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "pdfsign: %s needs a value\n", arg);
            return usage_error(NULL);
        }
        *target = argv[++i];
    }
    if (positional < 2) return usage_error("sign needs an input and an output file");
    if (!a->cert) return usage_error("sign needs --cert FILE");
    if (a->password_file && a->password_env)
        return usage_error("give either --password-file or --password-env, not both");
    return 0;
}

static int command_sign(int argc, char **argv) {
    struct sign_args a;
    memset(&a, 0, sizeof a);
    int status = parse_sign_args(argc, argv, &a);
    if (status) return status;

    struct password pw = {NULL, 0};
    int got = 0;
    if (a.password_file) got = password_from_file(&pw, a.password_file);
    else if (a.password_env) got = password_from_env(&pw, a.password_env);
    else if (isatty(STDIN_FILENO) && !credentials_are_pem(a.cert)) got = password_from_prompt(&pw, a.cert);
    if (got) {
        password_release(&pw);
        return EXIT_TROUBLE;
    }

    int signed_ok = a.visible ? pdfsign_sign_visible(a.input, a.output, a.cert, pw.text, a.page, a.x, a.y,
                                                     a.width, a.height, a.reason, a.location)
                              : pdfsign_sign(a.input, a.output, a.cert, pw.text, a.reason, a.location);
    password_release(&pw);
    if (!signed_ok) {
        fprintf(stderr, "pdfsign: %s\n", pdfsign_last_error());
        return EXIT_NO;
    }
    return EXIT_YES;
}

/* ---- verify and is-signed -------------------------------------------------- */

static int command_verify(int argc, char **argv) {
    if (argc < 1) return usage_error("verify needs at least one file");
    int status = EXIT_YES;
    for (int i = 0; i < argc; i++) {
        const char *report = pdfsign_verify(argv[i]);
        printf("%s\n", report);
        if (strstr(report, "\"error\":")) {
            fprintf(stderr, "pdfsign: %s\n", pdfsign_last_error());
            status = EXIT_TROUBLE;
        } else if (strncmp(report, "{\"signed\":true", 14) != 0 || strstr(report, "\"valid\":false")) {
            /* A name cannot hold "valid":false: its quotes are escaped. */
            if (status == EXIT_YES) status = EXIT_NO;
        }
    }
    return status;
}

static int command_is_signed(int argc, char **argv) {
    if (argc != 1) return usage_error("is-signed takes one file");
    int result = pdfsign_is_signed(argv[0]);
    if (result < 0) {
        fprintf(stderr, "pdfsign: cannot open %s\n", argv[0]);
        return EXIT_TROUBLE;
    }
    puts(result ? "yes" : "no");
    return result ? EXIT_YES : EXIT_NO;
}

int main(int argc, char **argv) {
    if (argc < 2) return usage_error(NULL);
    const char *command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0) {
        fputs(usage_text, stdout);
        fputs(help_text, stdout);
        return EXIT_YES;
    }
    if (strcmp(command, "--version") == 0) {
        printf("pdfsign %s\n", PDFSIGN_VERSION);
        return EXIT_YES;
    }
    int status;
    if (strcmp(command, "sign") == 0) status = command_sign(argc - 2, argv + 2);
    else if (strcmp(command, "verify") == 0) status = command_verify(argc - 2, argv + 2);
    else if (strcmp(command, "is-signed") == 0) status = command_is_signed(argc - 2, argv + 2);
    else {
        fprintf(stderr, "pdfsign: unknown command %s\n", command);
        status = usage_error(NULL);
    }
    if (fflush(stdout) != 0 && status == EXIT_YES) status = EXIT_TROUBLE;
    return status;
}
