// weaponinfo.h — the state of one weapon that a client predicting its own weapons receives.
#pragma once
#include <stddef.h>
#include "talvex_types.h"

typedef struct weapon_data_s
{
	int m_iId;
	int m_iClip;
	float m_flNextPrimaryAttack;
	float m_flNextSecondaryAttack;
	float m_flTimeWeaponIdle;
	int m_fInReload;
	int m_fInSpecialReload;
	float m_flNextReload;
	float m_flPumpTime;
	float m_fReloadTime;
	float m_fAimedDamage;
	float m_fNextAimBonus;
	int m_fInZoom;
	int m_iWeaponState;
	int iuser1;
	int iuser2;
	int iuser3;
	int iuser4;
	float fuser1;
	float fuser2;
	float fuser3;
	float fuser4;
} weapon_data_t;

// The 22 fields take four bytes each, so an offset is four times the number of fields before it:
// twelve precede m_fInZoom, hence 48. Swapping two unpinned fields passes these checks.
static_assert(sizeof(weapon_data_t) == 88, "weapon_data_t layout");
TALV_OFFSET(weapon_data_t, m_fInZoom, 48);
TALV_OFFSET(weapon_data_t, iuser1, 56);
TALV_OFFSET(weapon_data_t, fuser4, 84);
