-- Ardour's own session, headless (ardour7-lua on the dummy back end), with
-- Vedodu on a stereo track; tests/host/ardour_check.py drives it and reads
-- what it prints. Every line meant for the check starts with "VEDODU ".
--
--   create DIR NAME TYPE ID SECONDS [Label=value ...] [Label@t=v,t=v,...]
--       a new 48 kHz session: a stereo track holding a SECONDS long region at
--       0 (its files filled afterwards by the check), the plug-in (TYPE lv2
--       or vst3, ID its URI or class id) inserted, its controls printed as
--       inserted, then set and printed again; Label@... becomes automation
--       on that control, step by step, played back. Saved.
--   open DIR NAME [PRESET] [T,T,...]
--       the saved session in this fresh process: the controls, their
--       automation (its state and its values at the sample times T) and the
--       factory presets printed; PRESET is then loaded and the controls
--       printed again (not saved).
--   insert DIR NAME TYPE ID [Label=value ...]
--       the saved session with one more plug-in after the first on the
--       track, its controls set and printed, saved again.

local function say(...)
	local parts = { "VEDODU" }
	for _, v in ipairs({ ... }) do
		parts[#parts + 1] = tostring(v)
	end
	print(table.concat(parts, " "))
end

-- The plug-in's controls by label: { label = parameter number }.
local function controls(insert)
	local plugin = insert:plugin(0)
	local found = {}
	for i = 0, plugin:parameter_count() - 1 do
		if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
			found[plugin:parameter_label(i)] = i
		end
	end
	return found
end

local function control(insert, number)
	return insert:to_automatable():automation_control(
		Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, number), false)
end

local function print_controls(insert, stage)
	local names = {}
	for label, _ in pairs(controls(insert)) do
		names[#names + 1] = label
	end
	table.sort(names)
	for _, label in ipairs(names) do
		local ac = control(insert, controls(insert)[label])
		if not ac:isnil() then
			say("control", stage, label, string.format("%.9g", ac:get_value()))
		end
	end
end

local function vedodu_insert(route)
	local proc = route:nth_plugin(0)
	assert(not proc:isnil(), "no plug-in on the track")
	return proc:to_insert()
end

local command, dir, name = arg[1], arg[2], arg[3]

if command == "create" then
	local kind, id, seconds = arg[4], arg[5], tonumber(arg[6])
	assert(create_session(dir, name, 48000), "the session was not created")
	say("engine", AudioEngine:current_backend_name(), Session:nominal_sample_rate(), Session:get_block_size())

	local tracks = Session:new_audio_track(2, 2, nil, 1, "Signal", ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true)
	local track = tracks:front()

	-- ardour7-lua has no import: Ardour bounces the (empty) track into a
	-- region with files of its own, which the check then fills with its
	-- signal. Placed inside an "insert region" command, as an import is,
	-- the region also sets the session's range, which the exporter renders.
	local length = math.floor(seconds * Session:nominal_sample_rate() + 0.5)
	local region = track:bounce_range(0, length, ARDOUR.InterThreadInfo(), track:main_outs(), false, "signal")
	assert(not region:isnil(), "the bounce gave no region")
	Session:begin_reversible_command("insert region")
	track:playlist():add_region(region, Temporal.timepos_t(0), 1, false, 0, 0, false)
	Session:abort_reversible_command()
	for c = 0, 1 do
		say("source", c, region:source(c):to_filesource():path())
	end
	say("range", Session:current_start_sample(), Session:current_end_sample())

	-- Plug-in automation in samples, not in Ardour's default beat time: its
	-- steps fall on the very samples asked for.
	ARDOUR.config():set_default_automation_time_domain(Temporal.TimeDomain.AudioTime)

	local ptype = (kind == "vst3") and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
	local proc = ARDOUR.LuaAPI.new_plugin(Session, id, ptype, "")
	assert(not proc:isnil(), "Ardour did not find the plug-in " .. id)
	track:add_processor_by_index(proc, 0, nil, true)
	local insert = proc:to_insert()
	say("plugin", insert:plugin(0):name(), insert:plugin(0):unique_id())
	print_controls(insert, "inserted")

	local found = controls(insert)
	for i = 7, #arg do
		local label, value = string.match(arg[i], "^(%a+)=([%d.]+)$")
		if label then
			assert(found[label], "no control " .. label)
			control(insert, found[label]):set_value(tonumber(value), PBD.GroupControlDisposition.NoGroup)
		end
		local alabel, points = string.match(arg[i], "^(%a+)@(.+)$")
		if alabel then
			assert(found[alabel], "no control " .. alabel)
			local ac = control(insert, found[alabel])
			local list = ac:alist()
			-- Steps, not ramps: a held value up to the next point.
			list:set_interpolation(Evoral.InterpolationStyle.Discrete)
			for at, value in string.gmatch(points, "(%d+)=([%d.]+)") do
				list:add(Temporal.timepos_t(tonumber(at)), tonumber(value), false, false)
			end
			ac:set_automation_state(ARDOUR.AutoState.Play)
		end
	end
	print_controls(insert, "set")

	Session:save_state("")
	close_session()
	say("done")

elseif command == "open" then
	assert(load_session(dir, name), "the session did not load")
	say("engine", AudioEngine:current_backend_name(), Session:nominal_sample_rate(), Session:get_block_size())
	local track = Session:route_by_name("Signal")
	assert(not track:isnil(), "no track Signal")
	local insert = vedodu_insert(track)
	say("plugin", insert:plugin(0):name(), insert:plugin(0):unique_id())
	print_controls(insert, "reopened")

	for label, number in pairs(controls(insert)) do
		local ac = control(insert, number)
		if not ac:isnil() and ac:alist():size() > 0 then
			local list = ac:alist()
			local values = {}
			for at in string.gmatch(arg[5] or "", "%d+") do
				values[#values + 1] = string.format("%s=%.9g", at, list:eval(Temporal.timepos_t(tonumber(at))))
			end
			local state = ac:automation_state() == ARDOUR.AutoState.Play and "Play" or tostring(ac:automation_state())
			say("automation", label, state, list:size(), table.concat(values, ","))
		end
	end

	local plugin = insert:plugin(0)
	for preset in plugin:get_info():get_presets(false):iter() do
		say("preset", preset.uri, preset.label)
	end
	local wanted = arg[4]
	if wanted and wanted ~= "" then
		local preset = plugin:preset_by_label(wanted)
		assert(preset and preset.valid, "no preset " .. wanted)
		say("loaded", tostring(plugin:load_preset(preset)), preset.uri)
		print_controls(insert, "preset")
	end
	close_session()
	say("done")
elseif command == "insert" then
	local kind, id = arg[4], arg[5]
	assert(load_session(dir, name), "the session did not load")
	local track = Session:route_by_name("Signal")
	assert(not track:isnil(), "no track Signal")
	local ptype = (kind == "vst3") and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
	local proc = ARDOUR.LuaAPI.new_plugin(Session, id, ptype, "")
	assert(not proc:isnil(), "Ardour did not find the plug-in " .. id)
	track:add_processor_by_index(proc, 1, nil, true)
	local insert = proc:to_insert()
	say("plugin", insert:plugin(0):name(), insert:plugin(0):unique_id())
	local found = controls(insert)
	for i = 6, #arg do
		local label, value = string.match(arg[i], "^(%a+)=([%d.]+)$")
		assert(label and found[label], "no control " .. arg[i])
		control(insert, found[label]):set_value(tonumber(value), PBD.GroupControlDisposition.NoGroup)
	end
	print_controls(insert, "set")
	Session:save_state("")
	close_session()
	say("done")
else
	error("usage: vedodu_session.lua create|open|insert DIR NAME ...")
end
