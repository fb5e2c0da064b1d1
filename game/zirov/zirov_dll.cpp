// zirov_dll.cpp — the exports of the interface. The variants the engine must refuse come from
// the same sources through compile definitions:
//   ZIROV_NO_GIVEFNPTRS     no GiveFnptrsToDll
//   ZIROV_NO_ENTITY_API     neither GetEntityAPI nor GetEntityAPI2
//   ZIROV_NO_ENTITY_API2    GetEntityAPI only
//   ZIROV_API2_REFUSES      GetEntityAPI2 refuses 140 and answers 139
//   ZIROV_NEW_DLL_REFUSES   GetNewDLLFunctions refuses, the version left at 1
//   ZIROV_NULL_SLOT         pfnThink, which the engine calls, left empty
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include "zirov.h"

enginefuncs_t g_engfuncs;
globalvars_t *gpGlobals;


void Zirov_Print(const char *format, ...)
{
	char text[1024];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	g_engfuncs.pfnServerPrint(text);
}

#ifndef ZIROV_NO_GIVEFNPTRS
// Registered as soon as the engine table is known: a load that the engine refuses later must
// take it away again, since it lives in this library.
static cvar_t zirov_version = { "zirov_version", "1", 0, 0.0f, NULL };

TALV_EXTERN_C TALV_EXPORT void GiveFnptrsToDll(enginefuncs_t *pengfuncsFromEngine, globalvars_t *pGlobals)
{
	memcpy(&g_engfuncs, pengfuncsFromEngine, sizeof(g_engfuncs));
	gpGlobals = pGlobals;
	g_engfuncs.pfnCVarRegister(&zirov_version);
}
#endif

#if !defined(ZIROV_NO_ENTITY_API)
TALV_EXTERN_C TALV_EXPORT int GetEntityAPI(DLL_FUNCTIONS *pFunctionTable, int interfaceVersion)
{
	if (!pFunctionTable || interfaceVersion != INTERFACE_VERSION)
		return 0;
	Zirov_EntityFunctions(pFunctionTable);
	return 1;
}
#endif

#if !defined(ZIROV_NO_ENTITY_API) && !defined(ZIROV_NO_ENTITY_API2)
TALV_EXTERN_C TALV_EXPORT int GetEntityAPI2(DLL_FUNCTIONS *pFunctionTable, int *interfaceVersion)
{
#ifdef ZIROV_API2_REFUSES
	*interfaceVersion = INTERFACE_VERSION - 1;
	return 0;
#else
	if (!pFunctionTable || *interfaceVersion != INTERFACE_VERSION) {
		*interfaceVersion = INTERFACE_VERSION;
		return 0;
	}
	Zirov_EntityFunctions(pFunctionTable);
	return 1;
#endif
}
#endif

TALV_EXTERN_C TALV_EXPORT int GetNewDLLFunctions(NEW_DLL_FUNCTIONS *pFunctionTable, int *interfaceVersion)
{
#ifdef ZIROV_NEW_DLL_REFUSES
	return 0;
#else
	if (!pFunctionTable || *interfaceVersion != NEW_DLL_FUNCTIONS_VERSION) {
		*interfaceVersion = NEW_DLL_FUNCTIONS_VERSION;
		return 0;
	}
	Zirov_NewFunctions(pFunctionTable);
	return 1;
#endif
}
