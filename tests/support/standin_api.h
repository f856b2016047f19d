// Export macro for the stand-ins' own control functions: plain C, POD-only,
// so that the Windows builds can put them in separate DLLs.
#ifndef KORVANEL_TESTS_STANDIN_API_H
#define KORVANEL_TESTS_STANDIN_API_H

#if defined(_WIN32) && defined(STANDIN_BUILDING_DLL)
#define STANDIN_API __declspec(dllexport)
#elif defined(_WIN32) && defined(STANDIN_USING_DLL)
#define STANDIN_API __declspec(dllimport)
#else
#define STANDIN_API
#endif

#endif
