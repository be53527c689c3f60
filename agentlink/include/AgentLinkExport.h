// Export marker of AgentLink's public classes. Empty while the classes are built into a static
// library; the DLL build defines AGENTLINK_EXPORTS, its users get the imports.
#pragma once

#if defined(AGENTLINK_STATIC)
#define AGENTLINK_API
#elif defined(AGENTLINK_EXPORTS)
#define AGENTLINK_API __declspec(dllexport)
#else
#define AGENTLINK_API __declspec(dllimport)
#endif
