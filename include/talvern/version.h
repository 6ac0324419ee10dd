/* Version of the Talvern chassis SDK: the headers, the four libraries and the
 * tools ship as one version. The build reads these three numbers from here
 * (the libraries' file versions and the Linux sonames follow them). */
#ifndef TALVERN_VERSION_H
#define TALVERN_VERSION_H

#define TALVERN_VERSION_MAJOR 1
#define TALVERN_VERSION_MINOR 0
#define TALVERN_VERSION_PATCH 0
#define TALVERN_VERSION_STRING "1.0.0"

/* One comparable number: TALVERN_VERSION >= TALVERN_MAKE_VERSION(1, 0, 0). */
#define TALVERN_MAKE_VERSION(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define TALVERN_VERSION \
    TALVERN_MAKE_VERSION(TALVERN_VERSION_MAJOR, TALVERN_VERSION_MINOR, TALVERN_VERSION_PATCH)

#endif /* TALVERN_VERSION_H */
