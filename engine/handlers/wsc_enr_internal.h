#pragma once

// Shared by the enrollment session handlers.
namespace enr {

// Set_Script_Status leaves recorded count and iterations as they are.
inline constexpr int kKeepCount = -1;

}  // namespace enr
